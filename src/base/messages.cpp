#include "base/messages.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <string>

namespace verdane {
namespace {

bool IsGbCharsetName(std::string name) {
    std::string plain;
    for (char c : name) {
        if (c == '-' || c == '_') continue;
        plain += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return plain == "gb18030" || plain == "gbk" || plain == "gb2312" || plain == "euccn" ||
           plain == "cp936";
}

// The character set part of a locale name such as "zh_CN.GBK@modifier".
std::string CharsetOfLocaleName(const std::string& name) {
    const size_t dot = name.find('.');
    if (dot == std::string::npos) return {};
    return name.substr(dot + 1, name.find('@', dot) - dot - 1);
}

// The causes of failed system calls in the user's words, one entry per errno.
struct ErrorWords {
    int errnum;
    const char* text;
};
constexpr ErrorWords kErrorWords[] = {
    {ENOENT, "文件不存在"},
    {EACCES, "没有权限"},
    {EPERM, "没有权限"},
    {EISDIR, "这是一个文件夹"},
    {ENOTDIR, "路径中有一段不是文件夹"},
    {ENOSPC, "磁盘空间不足"},
    {EDQUOT, "磁盘空间不足"},
    {EFBIG, "文件太大"},
    {EROFS, "文件系统是只读的"},
    {EIO, "磁盘读写出错"},
    {EBADF, "未打开或已关闭"},
    {ELOOP, "符号链接太多层（可能绕成了圈）"},
    {ENAMETOOLONG, "文件名太长"},
    {ENOMEM, "内存不足"},
    {EAGAIN, "系统资源暂时不足"},
    {EMFILE, "打开的文件太多"},
    {ENFILE, "打开的文件太多"},
    {EEXIST, "文件已存在"},
    {ENOTEMPTY, "文件夹不是空的"},
    {EBUSY, "设备或文件正忙"},
    {ETXTBSY, "文件正被执行"},
    {EXDEV, "不在同一个文件系统上"},
    {ENXIO, "设备不存在或没有读取方"},
    {ENODEV, "设备不存在"},
    {EPIPE, "读取方已关闭"},
    {EINVAL, "这里不能这样读写"},
    {ESPIPE, "这里不能这样读写"},
    {EOPNOTSUPP, "文件系统不支持这项操作"},
    {EINTR, "被信号打断"},
    {ETIMEDOUT, "连接超时"},
    {ECONNREFUSED, "连接被拒绝"},
    {ECONNRESET, "连接被对方断开"},
    {EHOSTUNREACH, "无法到达主机"},
    {ENETUNREACH, "网络不可达"},
    {EADDRINUSE, "地址已被占用"},
};

}  // namespace

ByteString SystemErrorText(int errnum) {
    for (const ErrorWords& words : kErrorWords) {
        if (words.errnum == errnum) return Utf8ToLocal(words.text);
    }
    return Utf8ToLocal("系统错误（错误号 " + std::to_string(errnum) + "）");
}

ByteString TextPosition(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    const std::string_view before = text.substr(0, offset);
    const size_t line = std::count(before.begin(), before.end(), '\n') + 1;
    const size_t lf = before.rfind('\n');
    const size_t column = lf == std::string_view::npos ? offset + 1 : offset - lf;
    return Utf8ToLocal("第 " + std::to_string(line) + " 行第 " + std::to_string(column) +
                       " 个字节");
}

bool LocaleIsGb18030() {
    // The environment's locale as the C library resolves it, without changing the process's
    // own locale; a locale that is not installed is judged by its name.
    if (locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0))) {
        const bool gb = IsGbCharsetName(nl_langinfo_l(CODESET, loc));
        freelocale(loc);
        return gb;
    }
    for (const char* var : {"LC_ALL", "LC_CTYPE", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) return IsGbCharsetName(CharsetOfLocaleName(value));
    }
    return false;
}

}  // namespace verdane

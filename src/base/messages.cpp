#include "base/messages.h"

#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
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

}  // namespace

ByteString SystemErrorText(int errnum) {
    const char* text = nullptr;
    switch (errnum) {
        case ENOENT:
            text = "文件不存在";
            break;
        case EACCES:
        case EPERM:
            text = "没有权限";
            break;
        case EISDIR:
            text = "这是一个文件夹";
            break;
        case ENOSPC:
        case EDQUOT:
            text = "磁盘空间不足";
            break;
        case EROFS:
            text = "文件系统是只读的";
            break;
        case EIO:
            text = "磁盘读写出错";
            break;
        case EBADF:
            text = "未打开或已关闭";
            break;
        default:
            return Utf8ToLocal("系统错误（" + std::string(std::strerror(errnum)) + "）");
    }
    return Utf8ToLocal(text);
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

#include "cli/cli.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>

#include "base/program_folder.h"
#include "cli/connect_command.h"
#include "customwords/word_list.h"
#include "rewrite/rewrite_engine.h"
#include "store/database.h"
#include "store/synonym_dictionary.h"

namespace verdane {
namespace {

constexpr char kUsage[] =
    "用法：verdane-cli 命令 [选项]\n"
    "\n"
    "命令：\n"
    "  rewrite --mode 4|3|2|custom [文件]  改写文件（省略时读标准输入），结果写到标准输出\n"
    "  query [词尾]                        列出以词尾结尾的自定义词（省略时全部列出）\n"
    "  add 本词 近义词                     添加一对自定义词\n"
    "  import 词库文件...                  导入词库文件（每行：本词=近义词）\n"
    "\n"
    "选项：\n"
    "  --db 路径            词库文件（默认：程序所在文件夹中的 dzall.db）\n"
    "  --encoding 编码      读写文本的编码：utf-8（默认）或 gb18030（也可写作 gbk）\n"
    "  -o, --output 文件    rewrite 的结果写到该文件\n"
    "  --help               显示本帮助\n"
    "  --version            显示版本\n";

enum class Encoding { Utf8, Gb18030 };

// A failure to report: the message (UTF-8) and the exit status.
struct Failure {
    std::string message;
    int status = 1;
};

struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> mode;
    std::optional<std::string> output;
    std::string db;
    Encoding encoding = Encoding::Utf8;
    bool help = false;
    bool version = false;
};

class Cli {
  public:
    Cli(std::istream& in, std::ostream& out, std::ostream& err) : in_(in), out_(out), err_(err) {}

    int Run(const std::vector<std::string>& args);

  private:
    // Text the user reads, from UTF-8 into the chosen encoding.
    std::string Shown(const std::string& utf8) const {
        return encoding_ == Encoding::Utf8 ? utf8 : Utf8ToLocal(utf8);
    }
    // Local-code-page text as the chosen encoding writes it.
    std::string Written(const ByteString& local) const {
        return encoding_ == Encoding::Utf8 ? LocalToUtf8(local) : local;
    }
    int Fail(const Failure& f) {
        err_ << Shown("verdane-cli: " + f.message + "\n");
        if (f.status == 2) err_ << Shown(kUsage);
        return f.status;
    }

    std::optional<Failure> ParseOptions(const std::vector<std::string>& args, Options& o);
    std::optional<Failure> Decode(const std::string& text, const std::string& where,
                                  ByteString& local) const;
    std::optional<Failure> OpenDictionary(const std::string& db) const;

    int Rewrite(const Options& o);
    int Query(const Options& o);
    int Add(const Options& o);
    int Import(const Options& o);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    Encoding encoding_ = Encoding::Utf8;
};

std::string Quote(const std::string& s) { return "“" + s + "”"; }

// Line and column (1-based, in bytes) of offset in text, for error messages.
std::string Where(const std::string& text, size_t offset) {
    size_t line = 1, line_start = 0;
    for (size_t i = 0; i < offset; ++i) {
        if (text[i] == '\n') ++line, line_start = i + 1;
    }
    return "第 " + std::to_string(line) + " 行第 " + std::to_string(offset - line_start + 1) +
           " 个字节";
}

std::optional<Failure> ReadWholeFile(const std::string& path, std::string& bytes) {
    std::ifstream f(path, std::ios::binary);
    struct stat st {};
    if (!f || (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))) {
        const int e = errno;
        return Failure{"无法读取文件 " + Quote(path) + "：" +
                       (S_ISDIR(st.st_mode) ? "这是一个文件夹" : std::strerror(e))};
    }
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    if (f.bad()) return Failure{"读取文件 " + Quote(path) + " 时出错"};
    return std::nullopt;
}

std::optional<ReplacementMode> ParseMode(const std::string& name) {
    static const std::map<std::string, ReplacementMode> modes = {
        {"4", ReplacementMode::Length4},
        {"3", ReplacementMode::Length3},
        {"2", ReplacementMode::Length2},
        {"custom", ReplacementMode::Custom},
    };
    auto it = modes.find(name);
    if (it == modes.end()) return std::nullopt;
    return it->second;
}

std::optional<Failure> Cli::ParseOptions(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        auto take = [&](std::optional<std::string>& slot) -> std::optional<Failure> {
            if (!value) {
                if (i + 1 >= args.size()) return Failure{"选项 " + arg + " 缺少参数", 2};
                value = args[++i];
            }
            slot = value;
            return std::nullopt;
        };
        std::optional<Failure> f;
        if (arg == "--help" || arg == "-h") {
            o.help = true;
        } else if (arg == "--version") {
            o.version = true;
        } else if (arg == "--mode" || arg == "-m") {
            f = take(o.mode);
        } else if (arg == "--output" || arg == "-o") {
            f = take(o.output);
        } else if (arg == "--db") {
            std::optional<std::string> db;
            f = take(db);
            if (db) o.db = *db;
        } else if (arg == "--encoding") {
            std::optional<std::string> name;
            f = take(name);
            if (name) {
                std::string lower;
                for (char c : *name) lower += static_cast<char>(std::tolower(c));
                if (lower == "utf-8" || lower == "utf8") {
                    o.encoding = Encoding::Utf8;
                } else if (lower == "gb18030" || lower == "gbk") {
                    o.encoding = Encoding::Gb18030;
                } else {
                    f = Failure{"未知编码：" + *name + "（可用：utf-8、gb18030）", 2};
                }
            }
        } else if (arg == "--") {
            o.positional.insert(o.positional.end(), args.begin() + i + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            f = Failure{"未知选项：" + arg, 2};
        } else {
            o.positional.push_back(arg);
        }
        if (f) return f;
    }
    return std::nullopt;
}

std::optional<Failure> Cli::Decode(const std::string& text, const std::string& where,
                                   ByteString& local) const {
    size_t bad = 0;
    const bool utf8 = encoding_ == Encoding::Utf8;
    const bool valid = utf8 ? IsValidUtf8(text, &bad) : IsValidLocal(text, &bad);
    const size_t zero = text.find('\0');
    if (!valid || zero != std::string::npos) {
        if (zero != std::string::npos && (valid || zero < bad)) {
            return Failure{where + "含有空字节（" + Where(text, zero) + "）"};
        }
        return Failure{where + "不是有效的 " + (utf8 ? "UTF-8" : "GB18030") + " 文本（" +
                       Where(text, bad) + "）"};
    }
    local = utf8 ? Utf8ToLocal(text) : text;
    return std::nullopt;
}

std::optional<Failure> Cli::OpenDictionary(const std::string& db) const {
    const std::string path = db.empty() ? ExecutableDirectory() + "/dzall.db" : db;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        return Failure{"词库文件不存在：" + path};
    }
    if (!S_ISREG(st.st_mode)) return Failure{"词库路径不是文件：" + path};
    SynonymDictionary::SetDictionaryFile(db.empty() ? ByteString() : Utf8ToLocal(db));
    SynonymDictionary::SelectDictionary();
    TableRows rows;
    if (Database::Instance().GetTable("select benci,jinyici,bzdy from jinyici limit 0", rows)) {
        return std::nullopt;
    }
    const std::string detail = LocalToUtf8(Database::LastErrorText());
    switch (Database::LastResultCode()) {
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return Failure{"不是有效的词库文件：" + path};
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
            return Failure{"无法打开词库文件：" + path};
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Failure{"词库文件正被其他程序使用，请稍后再试：" + path};
        default:
            if (detail.find("no such") != std::string::npos) {
                return Failure{"词库中没有近义词表 jinyici（或缺少列）：" + path};
            }
            return Failure{"无法读取词库 " + path + "：" + detail};
    }
}

int Cli::Rewrite(const Options& o) {
    if (!o.mode) return Fail({"rewrite 需要 --mode 4|3|2|custom", 2});
    const std::optional<ReplacementMode> mode = ParseMode(*o.mode);
    if (!mode) return Fail({"未知模式：" + *o.mode + "（可用：4、3、2、custom）", 2});
    if (o.positional.size() > 2) return Fail({"rewrite 只接受一个输入文件", 2});

    std::string raw;
    std::string where = "标准输入";
    if (o.positional.size() == 2 && o.positional[1] != "-") {
        where = "文件 " + Quote(o.positional[1]);
        if (auto f = ReadWholeFile(o.positional[1], raw)) return Fail(*f);
    } else {
        raw.assign(std::istreambuf_iterator<char>(in_), std::istreambuf_iterator<char>());
    }
    ByteString source;
    if (auto f = Decode(raw, where, source)) return Fail(*f);
    if (auto f = OpenDictionary(o.db)) return Fail(*f);

    const std::string result = Written(RewriteText(source, SynonymDictionary::LoadPairs(*mode)));
    if (!o.output) {
        out_ << result;
        out_.flush();
        return 0;
    }
    std::ofstream file(*o.output, std::ios::binary | std::ios::trunc);
    file << result;
    file.close();
    if (!file) {
        return Fail({"无法写入文件 " + Quote(*o.output) + "：" + std::strerror(errno)});
    }
    return 0;
}

int Cli::Query(const Options& o) {
    if (o.positional.size() > 2) return Fail({"query 只接受一个词尾", 2});
    ByteString ending;
    if (o.positional.size() == 2) {
        if (auto f = Decode(o.positional[1], "词尾", ending)) return Fail(*f);
    }
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    WordPairs pairs;
    if (!SynonymDictionary::FindCustomPairs(ending, pairs)) {
        return Fail({"查询失败：" + LocalToUtf8(Database::LastErrorText())});
    }
    int count = 0;
    std::string listing;
    for (const WordPair& p : pairs) {
        if (p.head.empty() || p.replacement.empty()) continue;
        listing += Written(p.head) + "=" + Written(p.replacement) + "\n";
        ++count;
    }
    out_ << listing;
    out_.flush();
    err_ << Shown("总数：" + std::to_string(count) + "\n");
    return 0;
}

int Cli::Add(const Options& o) {
    if (o.positional.size() != 3) return Fail({"add 需要两个参数：本词 近义词", 2});
    ByteString head, replacement;
    if (auto f = Decode(o.positional[1], "本词", head)) return Fail(*f);
    if (auto f = Decode(o.positional[2], "近义词", replacement)) return Fail(*f);
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    if (!SynonymDictionary::AddCustomPair(head, replacement)) {
        return Fail({LocalToUtf8(AddFailureMessage())});
    }
    return 0;
}

int Cli::Import(const Options& o) {
    if (o.positional.size() < 2) return Fail({"import 需要至少一个词库文件", 2});
    const std::vector<std::string> files(o.positional.begin() + 1, o.positional.end());
    // Every file is read and checked before anything goes into the dictionary.
    std::vector<ByteString> texts;
    for (const std::string& path : files) {
        std::string bytes;
        if (auto f = ReadWholeFile(path, bytes)) return Fail(*f);
        ByteString text = WordListText(bytes);
        size_t bad = 0;
        if (!IsValidLocal(text, &bad)) {
            return Fail({"词库文件 " + Quote(path) + " 不是有效的 GB18030 或 UTF-8 文本（" +
                         Where(text, bad) + "）"});
        }
        texts.push_back(std::move(text));
    }
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    for (size_t i = 0; i < files.size(); ++i) {
        const ImportResult r = ImportWordListText(texts[i]);
        out_ << Shown(files[i] + "：已添加 " + std::to_string(r.added) + " 对，跳过 " +
                      std::to_string(r.skipped) + " 行，词库拒绝 " + std::to_string(r.refused) +
                      " 对\n");
    }
    out_.flush();
    return 0;
}

int Cli::Run(const std::vector<std::string>& args) {
    Options o;
    std::optional<Failure> f = ParseOptions(args, o);
    encoding_ = o.encoding;
    if (f) return Fail(*f);
    if (o.help) {
        out_ << Shown(kUsage) << Shown(kConnectUsage);
        return 0;
    }
    if (o.version) {
        out_ << "verdane-cli " VERDANE_VERSION "\n";
        return 0;
    }
    if (o.positional.empty()) return Fail({"缺少命令", 2});
    const std::string& command = o.positional[0];
    if (command == "rewrite") return Rewrite(o);
    if (command == "query") return Query(o);
    if (command == "add") return Add(o);
    if (command == "import") return Import(o);
    return Fail({"未知命令：" + command, 2});
}

}  // namespace

int CommandLineMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err) {
    if (!args.empty() && args[0] == "connect") {
        return ConnectCommand({args.begin() + 1, args.end()}, out, err);
    }
    Cli cli(in, out, err);
    const int status = cli.Run(args);
    SynonymDictionary::SetDictionaryFile("");
    return status;
}

}  // namespace verdane

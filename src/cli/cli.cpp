/*
 * Command-line front end: Run parses the arguments into Options, dispatches on the first
 * positional word to one handler per command, and turns each Failure into a message on err plus an
 * exit status. Every handler that reads or changes stored data first calls OpenDictionary, which
 * points SynonymDictionary at the --db path and probes it; the stores and rewrites opened
 * afterwards use that same path. Text crosses three encodings: arguments and files are decoded
 * into local-code-page ByteStrings, results go out through Written in the chosen --encoding, and
 * messages through Shown in the terminal's character set. Rewrite hands folder and JSON Lines runs
 * to RunBatch and rewrites a single text itself, staging result and report beside their targets
 * before committing them.
 */
#include "cli/cli.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <iostream>
#include <map>
#include <optional>

#include "base/file_io.h"
#include "base/messages.h"
#include "base/program_folder.h"
#include "cli/batch.h"
#include "cli/cli_common.h"
#include "cli/connect_command.h"
#include "customwords/word_list.h"
#include "rewrite/change_report.h"
#include "rewrite/dictionary_rewrite.h"
#include "rewrite/rewrite_engine.h"
#include "store/database.h"
#include "store/protected_words.h"
#include "store/switched_off_pairs.h"
#include "store/synonym_dictionary.h"

namespace verdane {
namespace {

// Written in UTF-8; Fail prints it after every status-2 failure, and --help prints it together
// with kConnectUsage, in both cases through Shown.
constexpr char kUsage[] =
    "用法：verdane-cli 命令 [选项]\n"
    "\n"
    "命令：\n"
    "  rewrite --mode 4|3|2|custom [文件]  改写文件（省略或为 - 时读标准输入），结果写到标准输出\n"
    "  rewrite --mode M 文件夹 -o 输出文件夹\n"
    "                                      改写文件夹中（含子文件夹）所有 .txt 文件，按相同的\n"
    "                                      相对路径写到输出文件夹\n"
    "  rewrite --mode M --jsonl            从标准输入逐行读 JSON（每行一个带 text 字段的对象），\n"
    "                                      逐行写出改写后的对象：其余字段按原样保留，加上改动数\n"
    "                                      count、改写率 rate（与 --report 相同）和替换的词数\n"
    "                                      replacements；不能改写的行加上 verdane_error\n"
    "  query [词尾]                        列出以词尾结尾的自定义词（省略时全部列出）\n"
    "  add 本词 近义词                     添加一对自定义词\n"
    "  remove 本词                         删除本词的自定义词对（词库自带的词对不受影响）\n"
    "  import 词库文件...                  导入词库文件（- 为标准输入），格式按文件自动识别：\n"
    "                                      每行 本词=近义词、本词→近义词 或 本词->近义词，\n"
    "                                      两列的 CSV 或 TSV，或一行一组同义词（以空格、\n"
    "                                      逗号、顿号或制表符分隔）。全部成功才保存，任何\n"
    "                                      写入失败都不留下任何一对\n"
    "  protect list                        列出保护词（每次改写都让原文中的保护词保持原样）\n"
    "  protect add 词语...                 添加保护词\n"
    "  protect remove 词语...              删除保护词\n"
    "  protect import 文件                 从文件导入保护词（每行一个；- 为标准输入）\n"
    "  pairs off 本词 近义词               停用这一对替换（词库自带的或自定义的），以后的改写\n"
    "                                      都不再使用\n"
    "  pairs on 本词 近义词                重新启用停用的一对\n"
    "  pairs list-off                      列出停用的词对\n"
    "\n"
    "选项：\n"
    "  --db 路径            词库文件（默认：程序所在文件夹中的 dzall.db）\n"
    "  --encoding 编码      读写文本的编码：utf-8（默认）或 gb18030（也可写作 gbk）\n"
    "  -o, --output 文件    rewrite 的结果写到该文件（先写临时文件再替换；- 为标准输出）\n"
    "  -j, --jobs N         改写文件夹时同时处理的文件数（默认：处理器核数）\n"
    "  --skip-existing      改写文件夹时跳过输出文件夹中已有的文件（续完中断的改写）\n"
    "  --protect 文件       rewrite 时在词库的保护词之外再保护文件中的词（每行一个）\n"
    "  --report 文件        把改动写成 JSON 报告（只用于改写单个文件）\n"
    "  --stats              在标准错误输出一行“替换 N 处，改写率 X%”（只用于改写单个文件）\n"
    "  --keep-words         保持词语完整：本词只在原文分词后的词语边界上替换，不拆开词语\n"
    "  --help               显示本帮助\n"
    "  --version            显示版本\n"
    "\n"
    "输入的文章和词库文件最大 1 GiB。提示信息按终端的字符集（locale）显示。\n"
    "“@@”是改写时保护已换上的词所用的标记：原文中的“@@”会从结果中去掉，不算作改动。\n";

// Set by --encoding; it decides whether Decode treats input as UTF-8 and whether Written converts
// local text to UTF-8 or passes the local bytes through unchanged.
enum class Encoding { Utf8, Gb18030 };

// Filled in one pass by ParseOptions; positional[0] is the command and the rest are its arguments.
// An unset optional means the option was not given, which handlers keep apart from an empty value.
// db stays empty without --db and is handed to SetDictionaryFile as is.
struct Options {
    std::vector<std::string> positional;
    std::optional<std::string> mode;
    std::optional<std::string> output;
    std::optional<std::string> jobs;
    std::optional<std::string> protect;
    std::optional<std::string> report;
    bool stats = false;
    bool keep_words = false;
    bool jsonl = false;
    bool skip_existing = false;
    std::string db;
    Encoding encoding = Encoding::Utf8;
    bool help = false;
    bool version = false;
};

// Holds the streams of one run. encoding_ is assigned in Run from the parsed options before any
// handler runs, so Decode and Written give the chosen encoding only after that point.
class Cli {
  public:
    Cli(std::istream& in, std::ostream& out, std::ostream& err, bool messages_gb18030)
        : in_(in), out_(out), err_(err), messages_gb18030_(messages_gb18030) {}

    int Run(const std::vector<std::string>& args);

  private:
    // A message, from UTF-8 into the terminal's character set.
    std::string Shown(const std::string& utf8) const {
        return verdane::Shown(utf8, messages_gb18030_);
    }
    // Local-code-page text as the chosen encoding writes it.
    std::string Written(const ByteString& local) const {
        return encoding_ == Encoding::Utf8 ? LocalToUtf8(local) : local;
    }
    std::string Written(ByteString&& local) const {
        if (encoding_ == Encoding::Utf8) return LocalToUtf8(local);
        return std::move(local);
    }
    // An empty message marks a failure that must stay silent, such as a reader that has gone, so
    // only its status is returned. Status 2 marks a usage error, which also prints the whole usage
    // text.
    int Fail(const Failure& f) {
        if (f.message.empty()) return f.status;
        err_ << Shown("verdane-cli: " + f.message + "\n");
        if (f.status == 2) err_ << Shown(kUsage);
        return f.status;
    }

    std::optional<Failure> ParseOptions(const std::vector<std::string>& args, Options& o);
    std::optional<Failure> Decode(const std::string& text, const std::string& where,
                                  ByteString& local) const;
    std::optional<Failure> OpenDictionary(const std::string& db) const;
    std::optional<Failure> WriteOut(const std::string& bytes);
    // Writes what spool holds to standard output.
    std::optional<Failure> WriteOut(const SpoolFile& spool);
    // Writes the report of the rewrite of source into result, as it is made, beside path (into
    // file, which puts it in path's place on Commit) or, for "-", into spool.
    std::optional<Failure> PrepareReport(const std::string& path, const ByteString& source,
                                         const ByteString& result, const ChangeList& changes,
                                         FileReplacement& file, SpoolFile& spool);
    // Writes summary after a change was stored: when it cannot be written, the message says
    // that what (a noun, UTF-8) is stored all the same.
    int SummaryOfStored(const std::string& summary, const std::string& what);

    int Rewrite(const Options& o);
    int Query(const Options& o);
    int Add(const Options& o);
    int Remove(const Options& o);
    int Import(const Options& o);
    int Protect(const Options& o);
    int Pairs(const Options& o);
    // Reads and decodes a list of protected words (path "-": standard input) into text.
    std::optional<Failure> ReadProtectList(const std::string& path, ByteString& text);
    // The stored protected words and those of extra (a list's text, one word a line).
    std::optional<Failure> ProtectedWordsFor(const ByteString& extra, ProtectedWords& words);

    std::istream& in_;
    std::ostream& out_;
    std::ostream& err_;
    const bool messages_gb18030_;
    Encoding encoding_ = Encoding::Utf8;
};

// A failure to write standard output; a reader that has gone ends the program quietly.
Failure WriteFailure(int error) {
    // EPIPE gives an empty message, so Fail prints nothing and returns 1. An errno of 0 means the
    // stream failed without a cause, and a general message is used instead of Cause.
    if (error == EPIPE) return {"", 1};
    return {"无法写入标准输出：" + (error ? Cause(error) : std::string("写入出错"))};
}

// Only these exact names are accepted; "5" or "Custom" give nullopt, which Rewrite reports as a
// usage error.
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

// Options are read left to right. A "--name=value" argument is split at its first '=', so
// "--db=a=b.db" gives the value "a=b.db". The split applies only to arguments that start with
// "--": "-o=x" matches no option and is refused as unknown.
std::optional<Failure> Cli::ParseOptions(const std::vector<std::string>& args, Options& o) {
    for (size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        std::optional<std::string> value;
        if (arg.rfind("--", 0) == 0 && arg.find('=') != std::string::npos) {
            value = arg.substr(arg.find('=') + 1);
            arg = arg.substr(0, arg.find('='));
        }
        // Uses the inline value when there is one; otherwise it consumes the next argument and
        // advances i so the loop skips it. For ["-o", "out.txt"], i moves from 0 to 1 here and the
        // loop's ++i then goes to 2. The next argument is taken whatever it looks like, so "-o
        // --stats" sets output to "--stats".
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
        } else if (arg == "--jobs" || arg == "-j") {
            f = take(o.jobs);
        } else if (arg == "--protect") {
            f = take(o.protect);
        } else if (arg == "--report") {
            f = take(o.report);
        } else if (arg == "--stats") {
            o.stats = true;
        } else if (arg == "--keep-words") {
            o.keep_words = true;
        } else if (arg == "--jsonl") {
            o.jsonl = true;
        } else if (arg == "--skip-existing") {
            o.skip_existing = true;
        } else if (arg == "--db") {
            // An empty path is refused with status 2. db is still assigned, but the failure check
            // at the end of the iteration returns before the value is used.
            std::optional<std::string> db;
            f = take(db);
            if (db && db->empty()) f = Failure{"--db 需要词库文件的路径，不能为空", 2};
            if (db) o.db = *db;
        } else if (arg == "--encoding") {
            std::optional<std::string> name;
            f = take(name);
            if (name) {
                std::string lower;
                // Lowercased so that "UTF-8", "Utf8" and "GBK" are accepted as well.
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
            // Everything after "--" is positional even when it starts with '-', and parsing stops
            // there.
            o.positional.insert(o.positional.end(), args.begin() + i + 1, args.end());
            break;
        } else if (arg.size() > 1 && arg[0] == '-') {
            f = Failure{"未知选项：" + arg, 2};
        } else {
            o.positional.push_back(arg);
        }
        // The first failure ends parsing, so later arguments are never looked at.
        if (f) return f;
    }
    return std::nullopt;
}

std::optional<Failure> Cli::Decode(const std::string& text, const std::string& where,
                                   ByteString& local) const {
    return DecodeText(text, where, encoding_ == Encoding::Utf8, local);
}

std::optional<Failure> Cli::OpenDictionary(const std::string& db) const {
    // The path is used exactly as given, whatever its bytes.
    SynonymDictionary::SetDictionaryFile(db);
    // The path is read back from SynonymDictionary, and the existence check and the message both
    // use that path rather than the argument.
    const std::string path = SynonymDictionary::DictionaryFile();
    const std::string shown = Quote(LocalToUtf8(Utf8ToLocal(path)));
    struct stat st {};
    // stat rejects a missing path, and S_ISREG rejects a folder or device, before any database is
    // opened. The message then carries the errno cause or says the path is not a file.
    if (stat(path.c_str(), &st) != 0) {
        return Failure{"无法使用词库 " + shown + "：" + Cause(errno)};
    }
    if (!S_ISREG(st.st_mode)) return Failure{"无法使用词库 " + shown + "：这不是一个文件"};
    SynonymDictionary::SelectDictionary();
    TableRows rows;
    // The "limit 0" query returns no rows but fails unless the table and the three columns exist,
    // so a file that is not a dictionary is refused here.
    if (Database::Instance().GetTable("select benci,jinyici,bzdy from jinyici limit 0", rows)) {
        return std::nullopt;
    }
    return Failure{"无法使用词库 " + shown + "：" +
                   LocalToUtf8(FailureCause(Database::LastError()))};
}

std::optional<Failure> Cli::WriteOut(const std::string& bytes) {
    // errno is cleared so that a stream failure without a cause reports the general message rather
    // than a stale errno. The flush makes a broken pipe show up on this call.
    errno = 0;
    out_.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    out_.flush();
    if (out_) return std::nullopt;
    return WriteFailure(errno);
}

std::optional<Failure> Cli::WriteOut(const SpoolFile& spool) {
    errno = 0;
    // The callback returns false as soon as the stream fails, which stops the read-back. A nonzero
    // error is ReadBack's own failure to read the spool; a failed write is judged by the stream
    // state after the flush.
    const int error = spool.ReadBack([this](std::string_view piece) {
        out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        return static_cast<bool>(out_);
    });
    if (error) return Failure{"无法读回报告的临时文件：" + Cause(error)};
    out_.flush();
    if (out_) return std::nullopt;
    return WriteFailure(errno);
}

std::optional<Failure> Cli::PrepareReport(const std::string& path, const ByteString& source,
                                          const ByteString& result, const ChangeList& changes,
                                          FileReplacement& file, SpoolFile& spool) {
    // The same producer feeds either the spool or the staged file. The trailing newline is added
    // only when WriteChangeReport reports success.
    const ContentProducer produce = [&](const ContentSink& put) {
        if (WriteChangeReport(source, result, changes, put)) put("\n");
    };
    // "-" goes to a spool because standard output must carry the result first; the spool is
    // written out only after the result.
    if (path == "-") {
        if (const int error = spool.Fill(produce)) {
            return Failure{"无法写入报告（临时文件）：" + Cause(error)};
        }
    } else if (const int error = file.Prepare(path, produce)) {
        return Failure{"无法写入报告 " + Quote(path) + "（原文件未改动）：" + Cause(error)};
    }
    return std::nullopt;
}

// Used only after the change is already stored, so a failure to print must not suggest that
// nothing was saved: the message is prefixed with what and a note that it was stored.
int Cli::SummaryOfStored(const std::string& summary, const std::string& what) {
    std::optional<Failure> f = WriteOut(summary);
    if (!f) return 0;
    // A reader that has gone is still silent here and keeps WriteFailure's status 1.
    if (f->message.empty()) return f->status;  // the reader has gone
    return Fail({what + "已保存，但" + f->message, f->status});
}

std::optional<Failure> Cli::ReadProtectList(const std::string& path, ByteString& text) {
    std::string bytes;
    if (auto f = ReadInput(path, in_, bytes)) return f;
    // The name in decoding messages is the path, or the words for standard input when the path is
    // "-".
    if (auto refused = DecodeWordList(bytes, Utf8ToLocal(path == "-" ? "标准输入" : path), text)) {
        return Failure{LocalToUtf8(*refused)};
    }
    return std::nullopt;
}

std::optional<Failure> Cli::ProtectedWordsFor(const ByteString& extra, ProtectedWords& words) {
    // The stored words come first and the lines of extra are appended after them; duplicates
    // between the two are not removed here.
    ProtectedWordStore store(SynonymDictionary::DictionaryFile());
    if (!store.List(words)) return Failure{LocalToUtf8(ReadFailureMessage(store.error()))};
    for (ByteString& word : WordsOfLines(extra)) words.push_back(std::move(word));
    return std::nullopt;
}

// Every usage check comes before any input is read or any dictionary is opened, so a bad command
// line fails with status 2 and nothing is written.
int Cli::Rewrite(const Options& o) {
    if (!o.mode) return Fail({"rewrite 需要 --mode 4|3|2|custom", 2});
    const std::optional<ReplacementMode> mode = ParseMode(*o.mode);
    if (!mode) return Fail({"未知模式：" + *o.mode + "（可用：4、3、2、custom）", 2});
    if (o.positional.size() > 2) return Fail({"rewrite 只接受一个输入文件", 2});

    // positional[0] is "rewrite"; without an input argument the text is read from standard input.
    const std::string input = o.positional.size() == 2 ? o.positional[1] : "-";
    // PrepareBatch decides kind and threads from these settings and may refuse options that do not
    // fit the form.
    BatchSettings batch{.input = input,
                        .output = o.output,
                        .jobs = o.jobs,
                        .jsonl = o.jsonl,
                        .skip_existing = o.skip_existing,
                        .utf8 = encoding_ == Encoding::Utf8,
                        .messages_gb18030 = messages_gb18030_,
                        .progress_on_terminal = &err_ == &std::cerr && isatty(2)};
    if (auto f = PrepareBatch(batch)) return Fail(*f);
    if (batch.kind != BatchSettings::None && (o.report || o.stats)) {
        return Fail({"--report 和 --stats 只用于改写单个文件", 2});
    }
    // A JSON Lines run reads its lines from the input stream, so a protect list from standard
    // input clashes with it even when no input argument is given.
    if (o.protect && *o.protect == "-" &&
        (input == "-" || batch.kind == BatchSettings::JsonLines)) {
        return Fail({"--protect 和要改写的文本不能都从标准输入读取", 2});
    }
    // Without -o the result goes to standard output, so a report sent to "-" would be mixed with
    // it.
    if (o.report && *o.report == "-" && (!o.output || *o.output == "-")) {
        return Fail({"改写结果和 --report 报告不能都写到标准输出", 2});
    }
    // The check runs only for two real paths; "-" never names a file.
    if (o.report && o.output && *o.report != "-" && *o.output != "-" &&
        SameFile(*o.report, *o.output)) {
        return Fail({"改写结果和 --report 报告不能写到同一个文件", 2});
    }
    ByteString extra;
    if (o.protect) {
        if (auto f = ReadProtectList(*o.protect, extra)) return Fail(*f);
    }
    // Words are kept whole with the lexicon beside the program.
    std::optional<Lexicon> lexicon;
    // The lexicon lives in this scope until Rewrite returns, which outlasts both the Rewriter
    // handed to RunBatch and the single rewrite; both keep only the pointer.
    if (o.keep_words) {
        std::string error;
        if (!Lexicon::Load(ExecutableDirectory() + "/" + kLexiconFile, lexicon.emplace(), &error))
            return Fail({error + "，无法保持词语完整"});
    }
    const Lexicon* words = lexicon ? &*lexicon : nullptr;
    // A batch opens the dictionary, gathers the protected words and loads the pairs once, and
    // RunBatch shares them through one Rewriter.
    if (batch.kind != BatchSettings::None) {
        if (auto f = OpenDictionary(o.db)) return Fail(*f);
        ProtectedWords protect;
        if (auto f = ProtectedWordsFor(extra, protect)) return Fail(*f);
        PairTable pairs;
        if (!SynonymDictionary::LoadPairs(*mode, pairs)) {
            return Fail({LocalToUtf8(ReadFailureMessage(Database::LastError()))});
        }
        return RunBatch(batch, Rewriter(std::move(pairs), std::move(protect), words), in_, out_,
                        err_);
    }
    // The single text is read whole, decoded, and the raw bytes are released before the dictionary
    // is opened, so a 100 MB input is held twice only while decoding runs.
    std::string raw;
    if (auto f = ReadInput(input, in_, raw)) return Fail(*f);
    ByteString source;
    if (auto f = DecodeText(std::move(raw), InputName(input), encoding_ == Encoding::Utf8, source))
        return Fail(*f);
    // Swapping with an empty string frees the capacity, which clear() would keep.
    std::string().swap(raw);
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    ProtectedWords protect;
    if (auto f = ProtectedWordsFor(extra, protect)) return Fail(*f);

    // Each text is let go as soon as the next one is made: the memory a run needs stays near
    // the input and the result.
    ByteString rewritten;
    RewriteDetails details;
    // Change details are collected only when a report or a summary line will use them.
    const bool want_details = o.report || o.stats;
    if (!RewriteFromDictionary(*mode, source, protect, rewritten, want_details ? &details : nullptr,
                               words)) {
        return Fail({LocalToUtf8(ReadFailureMessage(Database::LastError()))});
    }
    // The report and the result take their places together: both are written beside their
    // targets first, and when either cannot be, neither target is touched. The report can be
    // many times the text: it goes out as it is made, into the new file (or, for standard
    // output, a spool file that waits for the result), never whole into memory.
    FileReplacement report_file, result_file;
    SpoolFile report_spool;
    if (o.report) {
        if (auto f = PrepareReport(*o.report, source, rewritten, details.changes, report_file,
                                   report_spool))
            return Fail(*f);
    }
    // The source is needed only by the report, so it is released once the report is staged.
    ByteString().swap(source);
    std::string summary;
    if (o.stats) {
        // The summary is computed before details is cleared and rewritten is moved away, since
        // both feed it.
        summary = SummaryLine(FiguresOf(rewritten, details.changes)) + "\n";
    }
    details = {};
    // The rvalue overload lets a GB18030 run move the bytes into result without copying them.
    std::string result = Written(std::move(rewritten));
    ByteString().swap(rewritten);
    // An output of "-" is treated the same as no -o: the result goes to standard output.
    const bool to_file = o.output && *o.output != "-";
    if (to_file) {
        if (const int error = result_file.Prepare(*o.output, result)) {
            return Fail({"无法写入文件 " + Quote(*o.output) + "（原文件未改动）：" + Cause(error)});
        }
        if (const int error = result_file.Commit()) {
            return Fail({"无法写入文件 " + Quote(*o.output) + "（原文件未改动）：" + Cause(error)});
        }
    } else if (auto f = WriteOut(result)) {
        return Fail(*f);
    }
    // The report replaces its target only after the result has been written.
    if (o.report && *o.report != "-") {
        if (const int error = report_file.Commit()) {
            return Fail({"结果已写好，但无法写入报告 " + Quote(*o.report) + "：" + Cause(error)});
        }
    }
    if (o.report && *o.report == "-") {
        // The spooled report follows the result on standard output.
        if (auto f = WriteOut(report_spool)) return Fail(*f);
    }
    // The statistics line goes to standard error last, only after every write has succeeded.
    if (o.stats) err_ << Shown(summary);
    return 0;
}

// Each action has its own word count: list takes none, add and remove take at least one, import
// takes exactly one path. An unknown or missing action hits the final true, so "protect add" with
// no words or "protect drop x" both fail as usage errors.
int Cli::Protect(const Options& o) {
    const std::string action = o.positional.size() >= 2 ? o.positional[1] : "";
    const size_t words_given = o.positional.size() >= 2 ? o.positional.size() - 2 : 0;
    if (action == "list"                        ? words_given != 0
        : action == "add" || action == "remove" ? words_given == 0
        : action == "import"                    ? words_given != 1
                                                : true) {
        return Fail(
            {"protect 的用法：protect list | add 词语... | remove 词语... | import 文件", 2});
    }
    ProtectedWords words;
    if (action == "import") {
        ByteString text;
        if (auto f = ReadProtectList(o.positional[2], text)) return Fail(*f);
        // An imported file contributes its lines as words; list gives no words and leaves words
        // empty for List to fill.
        words = WordsOfLines(text);
    } else {
        for (size_t i = 2; i < o.positional.size(); ++i) {
            ByteString& word = words.emplace_back();
            // Each argument is decoded and tidied separately, and the first one that is empty or
            // contains a line break stops the command before the dictionary is opened.
            if (auto f = Decode(o.positional[i], "保护词", word)) return Fail(*f);
            if (!TidyWord(word)) {
                return Fail({"保护词不能为空，也不能含有换行：" + Quote(o.positional[i])});
            }
        }
    }
    // The dictionary is opened only after every argument has been checked.
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    ProtectedWordStore store(SynonymDictionary::DictionaryFile());
    if (action == "list") {
        if (!store.List(words)) return Fail({LocalToUtf8(ReadFailureMessage(store.error()))});
        std::string listing;
        for (const ByteString& word : words) listing += Written(word) + "\n";
        if (auto f = WriteOut(listing)) return Fail(*f);
        // The total goes to standard error so that standard output carries only the listing.
        err_ << Shown("总数：" + std::to_string(words.size()) + "\n");
        return 0;
    }
    size_t changed = 0;
    std::string report;
    if (action == "remove") {
        // changed receives the count the store reports, which is the number shown in the message
        // rather than the number of words given.
        if (!store.Remove(words, &changed)) {
            return Fail({LocalToUtf8(RemoveFailureMessage(store.error()))});
        }
        report = "已删除 " + std::to_string(changed) + " 个保护词";
        // The removal uses a different noun for the stored-anyway message than the addition below.
        return SummaryOfStored(Shown(report + "\n"), "改动");
    } else {
        if (!store.Add(words, &changed)) {
            return Fail({LocalToUtf8(AddFailureMessage(store.error()))});
        }
        report = "已添加 " + std::to_string(changed) + " 个保护词";
    }
    return SummaryOfStored(Shown(report + "\n"), "保护词");
}

int Cli::Pairs(const Options& o) {
    const std::string action = o.positional.size() >= 2 ? o.positional[1] : "";
    const bool one_pair = action == "off" || action == "on";
    // off and on need exactly a head word and a replacement; list-off takes nothing more. Any
    // other shape is a usage error.
    if (!(one_pair && o.positional.size() == 4) &&
        !(action == "list-off" && o.positional.size() == 2)) {
        return Fail({"pairs 的用法：pairs off 本词 近义词 | on 本词 近义词 | list-off", 2});
    }
    WordPair pair;
    if (one_pair) {
        if (auto f = Decode(o.positional[2], "本词", pair.head)) return Fail(*f);
        if (auto f = Decode(o.positional[3], "近义词", pair.replacement)) return Fail(*f);
        // Unlike add, the words are not tidied here; only an empty word is refused.
        if (pair.head.empty() || pair.replacement.empty()) {
            return Fail({"本词和近义词都不能为空", 2});
        }
    }
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    SwitchedOffPairStore store(SynonymDictionary::DictionaryFile());
    if (action == "list-off") {
        WordPairs pairs;
        if (!store.List(pairs)) return Fail({LocalToUtf8(ReadFailureMessage(store.error()))});
        std::string listing;
        for (const WordPair& p : pairs) listing += Written(p.head) + "=" + Written(p.replacement) + "\n";
        if (auto f = WriteOut(listing)) return Fail(*f);
        err_ << Shown("总数：" + std::to_string(pairs.size()) + "\n");
        return 0;
    }
    bool changed = false;
    // changed is false when the pair was already in the requested state. The message says so and
    // the status is still 0.
    const bool ok = action == "off" ? store.SwitchOff(pair, &changed) : store.SwitchOn(pair, &changed);
    if (!ok) return Fail({LocalToUtf8(AddFailureMessage(store.error()))});
    const std::string shown = Written(pair.head) + "=" + Written(pair.replacement);
    std::string report = action == "off" ? (changed ? "已停用 " : "早已停用 ")
                                         : (changed ? "已重新启用 " : "未曾停用 ");
    if (auto f = WriteOut(Shown(report) + shown + "\n")) return Fail(*f);
    return 0;
}

// At most one ending is accepted; without one, ending stays empty.
int Cli::Query(const Options& o) {
    if (o.positional.size() > 2) return Fail({"query 只接受一个词尾", 2});
    ByteString ending;
    if (o.positional.size() == 2) {
        if (auto f = Decode(o.positional[1], "词尾", ending)) return Fail(*f);
    }
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    WordPairs pairs;
    if (!SynonymDictionary::FindCustomPairs(ending, pairs)) {
        return Fail({LocalToUtf8(ReadFailureMessage(Database::LastError()))});
    }
    int count = 0;
    std::string listing;
    for (const WordPair& p : pairs) {
        // Pairs with an empty side are skipped and not counted, so the total matches the lines
        // printed.
        if (p.head.empty() || p.replacement.empty()) continue;
        listing += Written(p.head) + "=" + Written(p.replacement) + "\n";
        ++count;
    }
    if (auto f = WriteOut(listing)) return Fail(*f);
    err_ << Shown("总数：" + std::to_string(count) + "\n");
    return 0;
}

int Cli::Add(const Options& o) {
    // Exactly the command, a head word and a replacement.
    if (o.positional.size() != 3) return Fail({"add 需要两个参数：本词 近义词", 2});
    ByteString head, replacement;
    if (auto f = Decode(o.positional[1], "本词", head)) return Fail(*f);
    if (auto f = Decode(o.positional[2], "近义词", replacement)) return Fail(*f);
    // Blanks around the words are dropped, as in a word list; an empty word is refused.
    if (!TidyWord(head) || !TidyWord(replacement)) {
        return Fail({"无法添加：本词和近义词都不能为空，也不能含有换行"});
    }
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    if (!SynonymDictionary::AddCustomPair(head, replacement)) {
        return Fail({LocalToUtf8(AddFailureMessage(Database::LastError()))});
    }
    return 0;
}

int Cli::Remove(const Options& o) {
    if (o.positional.size() != 2) return Fail({"remove 需要一个参数：本词", 2});
    ByteString head;
    if (auto f = Decode(o.positional[1], "本词", head)) return Fail(*f);
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    bool removed = false;
    if (!SynonymDictionary::RemoveCustomPair(head, &removed)) {
        return Fail({LocalToUtf8(RemoveFailureMessage(Database::LastError()))});
    }
    // A head word with no custom pair is not a usage error, so it gives status 1 without the usage
    // text.
    if (!removed) return Fail({"没有本词为“" + LocalToUtf8(head) + "”的自定义词对", 1});
    return 0;
}

int Cli::Import(const Options& o) {
    // At least one list is required; "-" reads standard input.
    if (o.positional.size() < 2) return Fail({"import 需要至少一个词库文件", 2});
    const std::vector<std::string> files(o.positional.begin() + 1, o.positional.end());
    // Every list is read and checked before anything goes into the dictionary; all of them are
    // one import: either every pair is stored (or refused as a duplicate) or none.
    std::vector<WordListSource> lists;
    // Each file is read and decoded in command-line order, and the first unreadable or undecodable
    // one ends the command before the dictionary is opened.
    for (const std::string& path : files) {
        const std::string name = path == "-" ? "标准输入" : path;
        std::string bytes;
        if (auto f = ReadInput(path, in_, bytes)) return Fail(*f);
        WordListSource& list = lists.emplace_back();
        list.name = Utf8ToLocal(name);
        if (auto refused = DecodeWordList(bytes, list.name, list.text)) {
            return Fail({LocalToUtf8(*refused)});
        }
    }
    if (auto f = OpenDictionary(o.db)) return Fail(*f);
    // All lists go to one call; r.formats and r.lists follow the order of files, which the summary
    // loop relies on.
    const ImportResult r = ImportWordLists(SynonymDictionary::DictionaryFile(), lists);
    if (!r.ok) return Fail({LocalToUtf8(r.message)});
    std::string report;
    // One summary line for each file, in the order the files were given.
    for (size_t i = 0; i < files.size(); ++i) {
        report += LocalToUtf8(ImportSummaryLine(lists[i].name, r.formats[i], r.lists[i])) + "\n";
    }
    return SummaryOfStored(Shown(report), "导入的词");
}

// encoding_ is assigned before the parse result is checked, so every later step uses the parsed
// encoding.
int Cli::Run(const std::vector<std::string>& args) {
    Options o;
    std::optional<Failure> f = ParseOptions(args, o);
    encoding_ = o.encoding;
    if (f) return Fail(*f);
    // --help and --version win over any command, so "rewrite --help" prints help; with both given,
    // help is printed.
    if (o.help || o.version) {
        const std::string text =
            o.help ? Shown(kUsage) + Shown(kConnectUsage) : "verdane-cli " VERDANE_VERSION "\n";
        if (auto f = WriteOut(text)) return Fail(*f);
        return 0;
    }
    // positional[0] names the command; handlers read their own arguments from positional[1] on.
    if (o.positional.empty()) return Fail({"缺少命令", 2});
    const std::string& command = o.positional[0];
    if (command == "rewrite") return Rewrite(o);
    if (command == "query") return Query(o);
    if (command == "add") return Add(o);
    if (command == "remove") return Remove(o);
    if (command == "import") return Import(o);
    if (command == "protect") return Protect(o);
    if (command == "pairs") return Pairs(o);
    return Fail({"未知命令：" + command, 2});
}

}  // namespace

// Entry point: "connect" is handled before any Cli exists, so its arguments skip ParseOptions and
// it gets no input stream. The message charset comes from the locale. The dictionary path is reset
// after the run, so a later call in the same process does not inherit this run's --db.
int CommandLineMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                    std::ostream& err) {
    if (!args.empty() && args[0] == "connect") {
        return ConnectCommand({args.begin() + 1, args.end()}, out, err);
    }
    Cli cli(in, out, err, LocaleIsGb18030());
    const int status = cli.Run(args);
    SynonymDictionary::SetDictionaryFile("");
    return status;
}

}  // namespace verdane

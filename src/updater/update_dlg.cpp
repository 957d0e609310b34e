#include "updater/update_dlg.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDesktopServices>
#include <QFrame>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QThread>
#include <QUrl>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <vector>

#include "base/qt_text.h"
#include "base/temp_folder.h"
#include "updater/artwork.h"
#include "updater/process_control.h"
#include "updater/profile.h"
#include "updater/signature.h"

namespace verdane {
namespace {

constexpr size_t kBlockSize = 2048;
constexpr int64_t kMaxUpdateIniSize = 1 << 20;
constexpr int64_t kMaxSignatureSize = 4096;
// Rounds of ending client processes before the updater gives up and tells the user.
constexpr int kMaxEndRounds = 16;

const char kTextUpdate[] = "更新(&U)";
const char kTextFinish[] = "完成(&O)";

// Dialog units of the layout to pixels (the dialog font's base units are 6 x 12 pixels).
int Dlu(int units) { return units * 3 / 2; }

// Places a control at a rectangle given in dialog units; text controls get room for their font.
void Place(QWidget* w, int x, int y, int width, int height) {
    int top = Dlu(y), h = Dlu(height);
    const int min_text = 16;
    if (h < min_text && h > 2) {
        top -= (min_text - h) / 2;
        h = min_text;
    }
    w->setGeometry(Dlu(x), top, Dlu(width), h);
}

bool IsSuccessStatus(const ByteString& status) { return status.size() == 3 && status[0] == '2'; }

// A decimal size; false when text is not one.
bool ParseSize(const ByteString& text, int64_t& size) {
    if (text.empty() || text.size() > 18 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    size = std::strtoll(text.c_str(), nullptr, 10);
    return true;
}

// Why a write to a working copy failed, as the end of a sentence.
ByteString WriteFailureCause(int error) {
    switch (error) {
        case ENOSPC:
        case EDQUOT:
            return L("磁盘空间不足。");
        case EFBIG:
            return L("文件超出了系统允许的大小。");
        case EROFS:
            return L("文件系统是只读的。");
        case EIO:
            return L("磁盘读写错误。");
        default:
            return L("写入失败（错误") + std::to_string(error) + L("）。");
    }
}

// Seconds, rounded up, for a message.
ByteString Seconds(std::chrono::milliseconds ms) {
    return std::to_string((ms.count() + 999) / 1000);
}

ByteString TooSlow(const ByteString& file, std::chrono::milliseconds allowed) {
    return L("升级失败！服务器太慢：文件") + file + L("没能在") + Seconds(allowed) +
           L("秒内下载完。");
}

// Why a file's request got no answer, when the cause is not an unreachable server; empty
// when it is.
ByteString RequestProblem(const CHttpFile& request, const ByteString& file,
                          std::chrono::milliseconds allowed) {
    switch (request.LastFailure()) {
        case CHttpFile::Failure::kTimedOut:
            return TooSlow(file, allowed);
        case CHttpFile::Failure::kNoHttp:
            return L("升级失败！服务器对文件") + file + L("的回答不是HTTP响应（没有状态行）。");
        default:
            return {};
    }
}

// Why the target's folder (folder as listed) cannot be used, from the error of opening it;
// empty when it can or is only missing.
ByteString FolderProblem(int error, const ByteString& folder, const ByteString& target) {
    if (error == 0) return {};
    if (error == ENAMETOOLONG)
        return L("写文件") + target + L("错误！\n文件夹名太长，超出了文件系统的限制。");
    if (error == ENOENT) {
        if (!LooksAbsolute(folder)) return {};
        return L("更新信息中的文件夹") + folder +
               L("不是程序文件夹下已有的文件夹，已拒绝。\n文件夹应写成程序文件夹下的位置，以\\开头"
                 "；"
                 "不接受绝对路径。");
    }
    return L("更新信息中的文件夹经过链接或不是文件夹，已拒绝：\n") + target;
}

// Why the working copy copy_path in folder_path cannot be created, from the error; empty for a
// missing folder or a busy file, the installation's own trouble.
ByteString CreateProblem(int error, const ByteString& target, const ByteString& folder_path,
                         const ByteString& copy_path) {
    switch (error) {
        case ENAMETOOLONG:
            return L("写文件") + target + L("错误！\n文件名太长，超出了文件系统的限制。");
        case EACCES:
        case EPERM:
        case EROFS:
            return L("写文件") + target + L("错误！\n文件夹") + folder_path +
                   L("是只读的，没有写入权限。\n请用有写入权限的帐户运行更新。");
        case ENOSPC:
        case EDQUOT:
            return L("升级失败！无法创建") + copy_path + L("：") + WriteFailureCause(error);
        default:
            return {};
    }
}

}  // namespace

std::function<void(const std::string&)> CUpdateDlg::s_openDocument = [](const std::string& path) {
    QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
};

CUpdateDlg::CUpdateDlg(ByteString program_folder, QWidget* parent)
    : QDialog(parent), m_strProgramFolder(std::move(program_folder)) {
    m_hIcon = UpdaterIcon();
    setWindowTitle(QStringLiteral("在线更新"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    QFont font;
    font.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Micro Hei")});
    font.setPointSize(9);
    setFont(font);
    setFixedSize(Dlu(278), Dlu(185));

    m_btnNext = new QPushButton(QStringLiteral("下一步(&N)"), this);
    Place(m_btnNext, 165, 166, 50, 14);
    m_btnNext->setDefault(true);
    m_btnExit = new QPushButton(QStringLiteral("退出(&C)"), this);
    Place(m_btnExit, 222, 166, 50, 14);
    m_btnExit->setAutoDefault(false);

    auto* picture = new QLabel(this);
    picture->setGeometry(0, 0, Dlu(95), Dlu(185));
    picture->setAlignment(Qt::AlignCenter);
    picture->setPixmap(PictureBand());

    m_status = new QLabel(QStringLiteral("点击下一步查看可用的更新"), this);
    Place(m_status, 102, 145, 170, 8);
    m_status->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_status->setWordWrap(false);

    m_progress = new QProgressBar(this);
    Place(m_progress, 102, 127, 170, 12);
    m_progress->setRange(0, 100);
    m_progress->setValue(0);
    m_progress->setTextVisible(false);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    line->setGeometry(Dlu(102), Dlu(157), Dlu(170), 2);

    auto* list_label = new QLabel(QStringLiteral("以下产品或组件已安装在您的系统上："), this);
    Place(list_label, 102, 28, 170, 8);
    m_list = new QListWidget(this);
    Place(m_list, 102, 43, 170, 75);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);

    auto* heading = new QLabel(QStringLiteral("在线升级"), this);
    Place(heading, 102, 4, 60, 8);
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);

    setTabOrder(m_btnNext, m_btnExit);
    setTabOrder(m_btnExit, m_list);
    connect(m_btnNext, &QPushButton::clicked, this, &CUpdateDlg::OnOK);
    connect(m_btnExit, &QPushButton::clicked, this, &CUpdateDlg::OnExit);
}

CUpdateDlg::~CUpdateDlg() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        if (m_pRequest) m_pRequest->Abort();
    }
    m_wake.notify_all();
    if (m_hThread.joinable()) m_hThread.join();
    if (m_bRunning) QApplication::restoreOverrideCursor();
    CloseConnection();
}

void CUpdateDlg::OnInitDialog() {
    setWindowIcon(m_hIcon);
    m_list->clear();
    m_list->addItem(ToQt(m_strName + " " + m_strVersion));
    m_strStatus = L("发现新的版本:") + m_strName + " " + m_strNewVersion;
    DoDataExchange();
    m_btnNext->setText(QString::fromUtf8(kTextUpdate));
}

void CUpdateDlg::DoDataExchange() { m_status->setText(ToQt(m_strStatus)); }

bool CUpdateDlg::CheckAddress(const ByteString& url) {
    ParsedUrl parsed;
    if (!ParseUpdateUrl(url, parsed)) {
        ShowMessageBox(nullptr, L("升级地址URL应以http://开头!\n请重新安装客户端。"), AppTitle(),
                       MessageIcon::kStop, MessageButtons::kOk);
        return false;
    }
    m_strScheme = parsed.scheme;
    m_strServer = parsed.server;
    m_strObject = parsed.object;
    m_nPort = parsed.port;
    return true;
}

int CUpdateDlg::InitUpdate() {
    m_strTempPath = PrivateTempFolder(&m_strTempRefused);
    m_strAppPath = m_strProgramFolder;
    m_internet.SetOption(CInternetSession::kConnectTimeoutMs, 5000);
    m_pConnection = m_internet.GetHttpConnection(m_strScheme, m_strServer, m_nPort);
    InstallSettings settings = ReadInstallSettings(AppIniPath());
    m_strVersion = settings.version;
    m_strName = settings.name;
    m_strPubKey = settings.pubkey;
    m_bSigned = settings.has_pubkey;
    m_strConfigProblem = settings.problem;
    return 0;
}

void CUpdateDlg::CloseConnection() {
    if (m_pConnection) {
        m_pConnection->Close();
        delete m_pConnection;
        m_pConnection = nullptr;
    }
    m_internet.Close();
}

void CUpdateDlg::SetCurrentRequest(CHttpFile* request) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pRequest = request;
    if (request && m_bStop) request->Abort();
}

bool CUpdateDlg::FetchToMemory(const ByteString& object, int64_t max_size,
                               CHttpFile::Clock::time_point deadline, ByteString& body,
                               ByteString& status) {
    body.clear();
    std::unique_ptr<CHttpFile> request(m_pConnection->OpenRequest(object));
    request->SetMaxBodySize(max_size);
    request->SetDeadline(deadline);
    SetCurrentRequest(request.get());
    bool ok = request->SendRequest();
    if (ok) status = request->QueryStatusCode();
    char block[kBlockSize];
    while (ok) {
        long n = request->Read(block, sizeof block);
        if (n < 0) ok = false;
        if (n <= 0) break;
        body.append(block, static_cast<size_t>(n));
    }
    SetCurrentRequest(nullptr);
    request->Close();
    return ok;
}

int CUpdateDlg::CheckVersion() {
    if (!m_pConnection) return -1;
    if (!m_strConfigProblem.empty()) {
        ShowMessageBox(nullptr, m_strConfigProblem, AppTitle(), MessageIcon::kStop,
                       MessageButtons::kOk);
        return -1;
    }
    if (m_strTempPath.empty()) {
        ShowMessageBox(
            nullptr,
            L("无法使用临时文件夹") + m_strTempRefused +
                L("：它不属于当前用户，或是一个链接。\n请删除它，或设置TMPDIR后重新启动。"),
            AppTitle(), MessageIcon::kStop, MessageButtons::kOk);
        return -1;
    }
    // A key entry that holds no valid key never turns checking off.
    if (m_bSigned && !IsValidPublicKey(m_strPubKey)) {
        ShowMessageBox(nullptr, L("app.ini中的公钥无效，无法检查更新。\n请重新安装客户端。"),
                       AppTitle(), MessageIcon::kStop, MessageButtons::kOk);
        return -1;
    }
    // One deadline for the listing and its signature together.
    const CHttpFile::Clock::time_point deadline =
        CHttpFile::Clock::now() +
        std::chrono::milliseconds(m_internet.GetOption(CInternetSession::kListingDeadlineMs));
    ByteString body, status;
    if (!FetchToMemory(m_strObject, kMaxUpdateIniSize, deadline, body, status)) return -1;
    if (m_bSigned) {
        // A signed installation reads nothing from update.ini before its signature is checked.
        if (!IsSuccessStatus(status)) return -1;
        // The signature lies beside update.ini: its path + ".sig", before any query.
        ByteString sig_object = m_strObject;
        sig_object.insert(std::min(sig_object.find('?'), sig_object.size()), ".sig");
        ByteString signature, sig_status;
        bool fetched =
            FetchToMemory(sig_object, kMaxSignatureSize, deadline, signature, sig_status);
        if (!fetched || !IsSuccessStatus(sig_status) ||
            !VerifySignature(body, signature, m_strPubKey)) {
            ShowMessageBox(nullptr, L("服务器上的更新信息签名无效，已放弃更新。"), AppTitle(),
                           MessageIcon::kStop, MessageButtons::kOk);
            return -1;
        }
        if (!CheckExpiry(body)) return -1;
    }
    int fd = OpenNoFollow(UpdateIniPath(), O_WRONLY | O_CREAT | O_TRUNC);
    if (fd < 0) return -1;
    bool written = WriteAll(fd, body.data(), body.size());
    if (::close(fd) != 0 || !written) return -1;
    m_strListing = std::move(body);
    m_strNewVersion = PublishedVersionOf(m_strListing);
    return IsNewerVersion(m_strVersion, m_strNewVersion) ? 0 : -1;
}

long CUpdateDlg::FindClientProcess() {
    std::vector<pid_t> found = FindProcessesByName(m_strName);
    return found.empty() ? -1 : static_cast<long>(found.front());
}

void CUpdateDlg::OnOK() {
    if (m_bRunning) return;
    const QString text = m_btnNext->text();
    if (text == QString::fromUtf8(kTextUpdate)) {
        m_btnNext->setEnabled(false);
        QApplication::setOverrideCursor(Qt::WaitCursor);
        long pid = FindClientProcess();
        if (pid != -1) {
            int answer = ShowMessageBox(
                this,
                m_strName +
                    L("已在运行！\n请先关闭程序才能进行更新！\n如果选择确定将强行关闭程序！"),
                L("提示"), MessageIcon::kExclamation, MessageButtons::kOkCancel);
            if (answer != kAnswerOk) {
                QApplication::restoreOverrideCursor();
                m_btnNext->setEnabled(true);
                m_btnExit->setEnabled(true);
                return;
            }
            // Ends every matching process; one that cannot be ended is reported, not retried.
            long last = -1;
            for (int round = 0; pid > 0 && pid != last && round < kMaxEndRounds; ++round) {
                if (EndProcess(static_cast<pid_t>(pid)) != EndResult::kEnded) break;
                last = pid;
                pid = FindClientProcess();
            }
            if (pid > 0) {
                QApplication::restoreOverrideCursor();
                ShowMessageBox(this, m_strName + L("无法被关闭！\n请先手动关闭程序再进行更新。"),
                               L("提示"), MessageIcon::kExclamation, MessageButtons::kOk);
                m_btnNext->setEnabled(true);
                m_btnExit->setEnabled(true);
                return;
            }
        }
        StartWorker();
    } else if (text == QString::fromUtf8(kTextFinish)) {
        if (s_openDocument) s_openDocument(m_strAppPath + "/readme.txt");
        QDialog::accept();
    }
}

void CUpdateDlg::StartWorker() {
    if (m_hThread.joinable()) m_hThread.join();  // the last run has already ended
    m_bRunning = true;
    m_bStop = false;
    m_hThread = std::thread([this] { RunUpdate(); });
}

void CUpdateDlg::OnExit() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_bStop = true;
        if (m_pRequest) m_pRequest->Abort();
    }
    m_wake.notify_all();
    QDialog::reject();
}

void CUpdateDlg::reject() { OnExit(); }

void CUpdateDlg::showEvent(QShowEvent* event) {
    if (!m_bInitialised) {
        m_bInitialised = true;
        OnInitDialog();
    }
    QDialog::showEvent(event);
}

void CUpdateDlg::PostToUi(std::function<void()> fn) {
    QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

void CUpdateDlg::PostStatus(const ByteString& status) {
    PostToUi([this, status] {
        m_strStatus = status;
        DoDataExchange();
    });
}

int CUpdateDlg::WorkerMessageBox(const ByteString& text, const ByteString& caption,
                                 MessageIcon icon) {
    struct Pending {
        bool done = false;
        int answer = kAnswerCancel;
    };
    auto pending = std::make_shared<Pending>();
    PostToUi([this, pending, text, caption, icon] {
        int answer = m_bStop ? kAnswerCancel
                             : ShowMessageBox(this, text, caption, icon, MessageButtons::kOk);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            pending->answer = answer;
            pending->done = true;
        }
        m_wake.notify_all();
    });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_wake.wait(lock, [&] { return pending->done || m_bStop; });
    return pending->done ? pending->answer : kAnswerCancel;
}

bool CUpdateDlg::CheckExpiry(const ByteString& listing) {
    const ByteString expiry = ProfileGetString(listing, "update", kExpiresKey, "", 64);
    int64_t expires = 0;
    const bool dated = ParseExpiry(expiry, expires);
    if (dated && expires >= static_cast<int64_t>(time(nullptr))) return true;
    const ByteString text =
        dated ? L("服务器上的更新信息已于") + expiry +
                    L("过期，已放弃更新。\n更新服务器可能已停止发布或被人替换，请联系发布者。")
              : L("服务器上的更新信息没有有效期，已放弃更新。");
    if (QThread::currentThread() == thread())
        ShowMessageBox(nullptr, text, AppTitle(), MessageIcon::kStop, MessageButtons::kOk);
    else
        WorkerMessageBox(text, AppTitle(), MessageIcon::kStop);
    return false;
}

void CUpdateDlg::FailRun() {
    if (m_programFolder.valid()) DiscardCopies(m_programFolder.get(), m_swap);
    m_swap.entries.clear();
    m_programFolder.Reset();
    PostToUi([this] {
        m_btnNext->setEnabled(true);
        m_btnExit->setEnabled(true);
        QApplication::restoreOverrideCursor();
        m_bRunning = false;
    });
}

void CUpdateDlg::RunUpdate() {
    const ByteString title = AppTitle();
    // The listing may have expired since it was offered.
    if (m_bSigned && !CheckExpiry(m_strListing)) return FailRun();
    m_swap = SwapJournal{m_strNewVersion, {}};
    m_programFolder = OpenProgramFolder(m_strAppPath);
    if (!m_programFolder.valid()) {
        WorkerMessageBox(L("无法打开程序文件夹") + m_strAppPath + L("！"), title,
                         MessageIcon::kStop);
        return FailRun();
    }
    FileEntry entry = FileEntryOf(m_strListing, m_strVersion, 1);
    if (entry.file.empty()) {
        WorkerMessageBox(
            L("没有此版本可用的更新。\n可能是版本过老或者配置文件有问题。\n请索取并安装最新程序。"),
            L("提示"), MessageIcon::kInformation);
        return FailRun();
    }
    for (int n = 1; !entry.file.empty(); entry = FileEntryOf(m_strListing, m_strVersion, ++n)) {
        if (m_bStop) return FailRun();
        int result = DownloadFile(entry.file, entry.folder, entry);
        if (result == -1) {
            WorkerMessageBox(L("升级失败！文件在服务器上找不到。"), title, MessageIcon::kNone);
            return FailRun();
        }
        if (result == -2) {
            WorkerMessageBox(L("文件正在使用中！请先关闭Oristel。"), title, MessageIcon::kNone);
            return FailRun();
        }
        if (result != 1) return FailRun();
    }
    if (m_bStop) return FailRun();

    // Every copy is complete, synced and checked: the swap goes in as a whole or not at all.
    if (!WriteJournal(m_programFolder.get(), m_swap)) {
        WorkerMessageBox(L("无法在程序文件夹") + m_strAppPath + L("中写入更新记录，更新没有进行。"),
                         title, MessageIcon::kStop);
        return FailRun();
    }
    const SwapOutcome outcome = CompleteSwap(m_programFolder.get(), AppIniPath(), m_swap);
    m_swap.entries.clear();
    m_programFolder.Reset();
    if (outcome.result != SwapResult::kCompleted) {
        const ByteString path = m_strAppPath + "/" + outcome.failed;
        WorkerMessageBox(outcome.result == SwapResult::kRolledBack
                             ? L("替换文件") + path +
                                   L("失败！\n原来的文件都已恢复，更新没有完成，请重新运行更新。")
                             : L("替换文件") + path +
                                   L("失败！\n原来的文件没能全部恢复，下次启动时将再次尝试。"),
                         title, MessageIcon::kStop);
        return FailRun();
    }
    RemoveLocalCopy(UpdateIniPath());
    PostToUi([this] {
        if (m_list->count() > 0) delete m_list->takeItem(0);
        m_list->addItem(ToQt(m_strName + " " + m_strNewVersion));
        m_btnNext->setText(QString::fromUtf8(kTextFinish));
        m_btnNext->setEnabled(true);
        m_btnExit->setEnabled(false);
        m_strStatus = L("完成更新！");
        DoDataExchange();
        QApplication::restoreOverrideCursor();
        m_bRunning = false;
    });
}

int CUpdateDlg::DownloadFile(ByteString file, ByteString folder, const FileEntry& check) {
    const ByteString title = AppTitle();
    ByteString target, below, name;
    if (HasEncodedTraversal(file, folder)) {
        WorkerMessageBox(L("更新信息中的文件位置含有编码过的“../”（如%2e%2e%2f），已拒绝：\n") +
                             file + " " + folder,
                         title, MessageIcon::kStop);
        return -3;
    }
    if (!ComposeTarget(m_strAppPath, file, folder, target) ||
        !TargetBeneath(file, folder, below, name)) {
        WorkerMessageBox(L("更新信息中的文件位置不安全，已拒绝：\n") + file + " " + folder, title,
                         MessageIcon::kStop);
        return -3;
    }
    if (m_bSigned && check.sha256.empty()) {
        WorkerMessageBox(L("更新信息中缺少文件的校验值：\n") + file, title, MessageIcon::kStop);
        return -3;
    }
    int64_t declared = -1;
    if (!check.size.empty() && !ParseSize(check.size, declared)) {
        WorkerMessageBox(L("更新信息中的文件大小无效：\n") + file, title, MessageIcon::kStop);
        return -3;
    }

    std::unique_ptr<CHttpFile> request(m_pConnection->OpenRequest(file));
    // A declared size is the exact limit; without one the client's own limit holds.
    if (declared >= 0) request->SetMaxBodySize(declared);
    // The whole file has a time that grows with its size; without a size in the listing the
    // answer's own length sets it once it is known.
    const CHttpFile::Clock::time_point start = CHttpFile::Clock::now();
    std::chrono::milliseconds allowed = m_internet.FileDeadline(declared);
    request->SetDeadline(start + allowed);
    SetCurrentRequest(request.get());
    // OnExit may abort the request until it is given up here, before it is closed.
    struct Release {
        CUpdateDlg* dlg;
        ~Release() { dlg->SetCurrentRequest(nullptr); }
    };
    auto release = std::make_unique<Release>(Release{this});

    if (!request->SendRequest()) {
        if (m_bStop) return -3;
        const ByteString problem = RequestProblem(*request, file, allowed);
        if (problem.empty()) return -1;  // no server to answer
        WorkerMessageBox(problem, title, MessageIcon::kStop);
        return -3;
    }
    PostStatus(L("正在下载文件：") + file);
    const ByteString status = request->QueryStatusCode();
    if (status == "404") {
        PostStatus(file + L("不存在！"));
        return -1;
    }
    // Only a whole file will do: a partial (206) or empty (204) answer is no file.
    if (status != "200") {
        PostStatus(file + L("下载失败！"));
        WorkerMessageBox(
            L("升级失败！服务器没有给出文件") + file + L("（状态 ") + status + L("）。"), title,
            MessageIcon::kStop);
        return -3;
    }
    int64_t length = -1;
    ParseSize(request->QueryContentLength(), length);
    const int64_t total = length > 0 ? length : declared;
    if (declared < 0 && length > 0) {
        allowed = m_internet.FileDeadline(length);
        request->SetDeadline(start + allowed);
    }

    // The target's folder, reached without following a link, and what lies at its name.
    UniqueFd dir = OpenFolderBeneath(m_programFolder.get(), below);
    const int dir_error = dir.valid() ? 0 : errno;
    struct stat old;
    const bool had_old = dir.valid() && StatAt(dir.get(), name, old);
    const ByteString folder_problem = FolderProblem(dir_error, folder, target);
    if (!folder_problem.empty()) {
        WorkerMessageBox(folder_problem, title, MessageIcon::kStop);
        return -3;
    }
    if (had_old && !S_ISREG(old.st_mode)) {
        WorkerMessageBox(L("无法替换") + target + L("：它不是普通文件。"), title,
                         MessageIcon::kStop);
        return -3;
    }
    const ByteString tag = RandomTag();
    SwapEntry entry{
        below, name, name + "." + tag + ".upg", had_old ? name + "." + tag + ".old" : "", 0, ""};
    const ByteString folder_path = below.empty() ? m_strAppPath : m_strAppPath + "/" + below;
    const ByteString copy_path = folder_path + "/" + entry.upg;
    UniqueFd out(dir.valid() ? openat(dir.get(), entry.upg.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644)
                             : -1);
    if (!out.valid()) {
        const ByteString problem =
            CreateProblem(dir.valid() ? errno : ENOENT, target, folder_path, copy_path);
        if (!problem.empty()) {
            WorkerMessageBox(problem, title, MessageIcon::kStop);
            return -3;
        }
        WorkerMessageBox(L("写文件") + target + L("错误！\n文件正在使用中，请先关闭程序！"), title,
                         MessageIcon::kStop);
        return -2;
    }
    // The new file keeps the permission bits of the one it replaces.
    if (had_old) fchmod(out.get(), old.st_mode & 07777);

    Sha256 digest;
    int64_t received = 0;
    bool read_ok = true, write_ok = true;
    int write_error = 0;
    char block[kBlockSize];
    for (;;) {
        long n = request->Read(block, sizeof block);
        if (n < 0) read_ok = false;
        if (n <= 0 || m_bStop) break;
        received += n;
        if (total > 0) {
            const int percent = static_cast<int>(std::min<int64_t>(100, received * 100 / total));
            PostToUi([this, percent] { m_progress->setValue(percent); });
        }
        digest.Update(block, static_cast<size_t>(n));
        if (!WriteAll(out.get(), block, static_cast<size_t>(n))) {
            write_ok = false;
            write_error = errno;
            break;
        }
    }
    // On disk before it can be renamed into place.
    if (fsync(out.get()) != 0 && write_ok) {
        write_ok = false;
        write_error = errno;
    }
    if (::close(out.Release()) != 0 && write_ok) {
        write_ok = false;
        write_error = errno;
    }
    release.reset();
    request->Close();

    const ByteString sha256 = digest.HexDigest();
    ByteString failure;
    if (m_bStop) {
        // Stopped: the unfinished copy goes, nothing is reported.
    } else if (!write_ok) {
        failure =
            L("升级失败！写文件") + copy_path + L("时出错：") + WriteFailureCause(write_error);
    } else if (!read_ok && request->TimedOut()) {
        failure = TooSlow(file, allowed);
    } else if (!read_ok && request->TooLarge()) {
        failure = L("升级失败！文件") + file + L("比更新信息给出的大小更大。");
    } else if (!read_ok || (length >= 0 && received != length)) {
        failure = L("升级失败！文件") + file + L("没有完整下载。");
    } else if (declared >= 0 && received != declared) {
        failure = L("升级失败！文件") + file + L("的大小与更新信息不符。");
    } else if (!check.sha256.empty() && !SameDigest(sha256, check.sha256)) {
        failure = L("升级失败！文件") + file + L("的校验值与更新信息不符。");
    }
    if (m_bStop || !failure.empty()) {
        unlinkat(dir.get(), entry.upg.c_str(), 0);
        if (m_bStop) return -3;
        PostStatus(file + L("下载失败！"));
        WorkerMessageBox(failure, title, MessageIcon::kStop);
        return -3;
    }
    entry.size = received;
    entry.sha256 = sha256;
    m_swap.entries.push_back(entry);
    if (total <= 0) PostToUi([this] { m_progress->setValue(100); });
    PostStatus(file + L("完成更新!"));
    return 1;
}

}  // namespace verdane

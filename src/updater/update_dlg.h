// The updater's one dialog: it offers a newer version, ends a running client with the user's
// consent, runs the update on a worker thread and shows its progress.
//
// Start-up calls CheckAddress, InitUpdate and CheckVersion on the UI thread before the dialog
// is shown. A click on the next button (OnOK) starts an update run; RunUpdate runs on the
// worker and changes the dialog only by posting to the UI thread. The exit button (OnExit), Esc
// and the window's close box stop a running worker at once (its request is aborted) and end
// the dialog; the destructor waits for the stopped worker, which returns promptly.
#pragma once

#include <QDialog>
#include <QIcon>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "base/codepage.h"
#include "updater/install_files.h"
#include "updater/internet.h"
#include "updater/message_box.h"
#include "updater/update_config.h"

class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;

namespace verdane {

class CUpdateDlg : public QDialog {
    Q_OBJECT

  public:
    // program_folder: the folder of app.ini and of every target, without a trailing "/".
    explicit CUpdateDlg(ByteString program_folder, QWidget* parent = nullptr);
    ~CUpdateDlg() override;

    // Splits the update address into m_strServer, m_strObject and m_nPort. An address that is
    // not http or https is shown the address message; false then.
    bool CheckAddress(const ByteString& url);

    // Prepares the run: folders, the connection, and the installation's version, client name
    // and public key from app.ini. Returns 0.
    int InitUpdate();

    // 0 when a newer version is published (the listing is then held for the run and recorded
    // in the local copy), -1 when not or when the check failed. The listing and its signature
    // must arrive within the session's listing deadline; past it the check fails as for an
    // unreachable server.
    int CheckVersion();

    // The update run (worker thread).
    void RunUpdate();

    // Fetches one listed file into a new ".upg" copy beside its target (a unique name), synced
    // and checked, and adds it to the pending swap: 1 done; -1 not on the server (or no
    // answer); -2 the ".upg" file cannot be created; -3 any other failure, already reported
    // (or the run was stopped). Needs the program folder opened by RunUpdate.
    int DownloadFile(ByteString file, ByteString folder, const FileEntry& check = {});

    // The id of the first running client process, or -1.
    long FindClientProcess();

    // Releases the connection when no update is offered.
    void CloseConnection();

    // True from the start of an update run until the dialog has taken its outcome.
    bool IsRunning() const { return m_bRunning; }

    // Opens a document with the desktop's default action; replaceable for unattended runs.
    static std::function<void(const std::string& path)> s_openDocument;

    // Session settings (time-outs, stall limits) for this dialog's requests.
    CInternetSession& Session() { return m_internet; }

  public slots:
    void OnOK();
    void OnExit();

  protected:
    void reject() override;
    void showEvent(QShowEvent* event) override;

  private:
    void DoDataExchange();  // the status member into its control
    void OnInitDialog();
    void StartWorker();
    void PostToUi(std::function<void()> fn);
    void PostStatus(const ByteString& status);
    // A message box asked for by the worker, shown on the UI thread; Cancel when stopped.
    int WorkerMessageBox(const ByteString& text, const ByteString& caption, MessageIcon icon);
    // The end of a run that did not complete: the copies fetched so far are removed, buttons
    // enabled again.
    void FailRun();
    // Checks the signed listing's expiry; false (and the message shown) when it has passed or
    // is missing.
    bool CheckExpiry(const ByteString& listing);
    // Fetches object into body, at most max_size bytes, done by deadline; false when no
    // complete body came.
    bool FetchToMemory(const ByteString& object, int64_t max_size,
                       CHttpFile::Clock::time_point deadline, ByteString& body, ByteString& status);
    // Makes request the one OnExit aborts (null: none).
    void SetCurrentRequest(CHttpFile* request);
    // This installation's local copy of the listing.
    std::string UpdateIniPath() const { return LocalListingPath(m_strTempPath, m_strAppPath); }
    std::string AppIniPath() const { return m_strAppPath + "/app.ini"; }

  public:
    QPushButton* m_btnNext = nullptr;
    QListWidget* m_list = nullptr;
    QProgressBar* m_progress = nullptr;
    ByteString m_strStatus;
    QIcon m_hIcon;
    ByteString m_strName;
    ByteString m_strServer;
    ByteString m_strObject;
    ByteString m_strVersion;
    uint16_t m_nPort = 0;
    ByteString m_strTempPath;
    ByteString m_strAppPath;
    CInternetSession m_internet;
    CHttpConnection* m_pConnection = nullptr;
    ByteString m_strNewVersion;
    QPushButton* m_btnExit = nullptr;
    std::thread m_hThread;

  private:
    QLabel* m_status = nullptr;  // control 1012
    ByteString m_strProgramFolder;
    ByteString m_strScheme;
    ByteString m_strPubKey;        // "pubkey" of app.ini
    bool m_bSigned = false;        // app.ini has a "pubkey": update.ini must be signed
    std::string m_strTempRefused;  // the temporary folder that could not be used
    UniqueFd m_programFolder;      // the program folder during a run: every write goes beneath it
    SwapJournal m_swap;            // the files fetched in this run, waiting to be swapped in
    // The listing as it was fetched and (with a key) verified: everything the run uses comes
    // from these bytes, never from the local copy, which only records them.
    ByteString m_strListing;
    ByteString m_strConfigProblem;  // why app.ini cannot be used; empty when it can
    bool m_bRunning = false;        // UI thread only
    bool m_bInitialised = false;
    std::atomic<bool> m_bStop{false};
    std::mutex m_mutex;  // guards m_pRequest and the worker's message-box wait
    std::condition_variable m_wake;
    CHttpFile* m_pRequest = nullptr;
};

}  // namespace verdane

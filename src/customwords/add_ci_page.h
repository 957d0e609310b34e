// The custom word page ("自定义词.xml"): looks up the user's own pairs by the ending of their
// head word, adds one pair typed into "edtbenci" and "edtjinyici", imports word lists, and
// removes or changes a listed pair from the menu of a right press on its row.
// The list "zdylist" is the only record of what the page shows; "total" counts its rows.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/frame.h"
#include "store/synonym_dictionary.h"

namespace verdane {

class CListUI;

// Modeless; deletes itself when its window is destroyed. Its close button closes only this
// page; the system close command ends the program.
class CAddCiPage : public CFramePage {
  public:
    ~CAddCiPage() override;
    LRESULT HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) override;
    void Notify(TNotifyUI& msg) override;

    // Whether an import is running; the action buttons wait meanwhile.
    bool IsImporting() const { return job_ != nullptr; }

  protected:
    LRESULT OnCreate() override;

  private:
    struct ImportJob;

    void Query();
    void Add();
    void Import();
    // A right press on a row of the list: a menu of 删除 and 修改… for the user's pair it shows.
    void OnRowMenu(POINT pt);
    void RemoveRow(int row);
    // Asks for the changed pair and stores it in place of the row's pair.
    void ChangeRow(int row);
    // Imports the files one after the other on a worker thread, each as one import of its
    // own; progress and each file's outcome come back as messages to this window.
    void StartImport(std::vector<std::string> paths);
    void OnImportProgress(size_t lines_done, size_t lines_total);
    void OnImportedFiles();
    void SetActionsEnabled(bool enabled);
    // Appends a row (head, replacement) to the list.
    void AppendRow(const WordPair& pair);
    void ShowTotal();
    CListUI* List() const;

    std::shared_ptr<ImportJob> job_;
};

// The paths that the file dialog's answer names: one path, or a folder followed by file names
// (each ending with a zero byte, the list with two) when several files were chosen.
std::vector<std::string> ChosenPaths(const char* buffer, size_t size);

}  // namespace verdane

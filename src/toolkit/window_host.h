// The Qt widget behind a window handle. Internal to the toolkit.
#pragma once

#include <QEventLoop>
#include <QIcon>
#include <QImage>
#include <QRect>
#include <QRegion>
#include <QWidget>
#include <map>
#include <memory>

#include "toolkit/window.h"

class QTimer;

namespace verdane {

class CPaintManagerUI;

struct Icon {
    QIcon icon;
};

struct Region {
    QRegion region;
    RegionInfo info;
};

class WindowHost : public QWidget {
  public:
    WindowHost(CWindowWnd* wnd, WindowHost* owner, DWORD style, DWORD exstyle);
    ~WindowHost() override;

    // Sets the Qt window flags that match the styles.
    void ApplyStyles();
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    CWindowWnd* wnd;
    WindowHost* owner;
    DWORD style;
    DWORD exstyle;
    bool destroy_started = false;  // DestroyWindow has begun
    bool destroying = false;       // WM_DESTROY is over; the handle is no longer a window
    bool input_enabled = true;
    // Set by the paint manager when a key or wheel message reaches it: the event then goes
    // on to the focused control.
    bool deliver_input = false;
    bool zoomed = false;
    QRect normal_geometry;
    std::unique_ptr<Region> region;
    std::map<UINT, QTimer*> timers;
    QImage layered;
    QSize flattened_mask_size;  // size of the mask set for a layered window without compositing
    CPaintManagerUI* paint_manager = nullptr;
    HICON big_icon = nullptr;  // as given with WM_SETICON; not owned
    HICON small_icon = nullptr;
    QIcon big_pictures;  // their pictures when they were given
    QIcon small_pictures;
    struct Modal {
        QEventLoop loop;
        UINT result = 0;
    };
    Modal* modal = nullptr;

  protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void moveEvent(QMoveEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void changeEvent(QEvent* e) override;
};

// The live window whose widget tree holds widget, null when none.
WindowHost* HostOf(QWidget* widget);

}  // namespace verdane

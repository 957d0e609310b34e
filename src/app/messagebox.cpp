#include "app/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetrics>
#include <QLabel>
#include <QLayout>
#include <QRegularExpression>
#include <QScreen>
#include <QThread>
#include <QWidget>
#include <algorithm>
#include <cstring>

#include "app/frame.h"
#include "app/skin_names.h"
#include "toolkit/controls.h"
#include "toolkit/dialog_builder.h"

namespace verdane {
namespace {

// The button that Return and Space press when no button has the focus.
constexpr char kDefaultButton[] = "okBtn";

// Each run of characters without white space that holds a '/' or '\\' (a path) and is wider
// than width is shortened in its middle to width: its start and its end say most about it.
QString ShortenPaths(const QString& text, const QFontMetrics& metrics, int width) {
    static const QRegularExpression kRun(QStringLiteral("\\S+"));
    QString out;
    qsizetype done = 0;
    for (auto it = kRun.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        QString run = m.captured();
        if ((run.contains('/') || run.contains('\\')) && metrics.horizontalAdvance(run) > width)
            run = metrics.elidedText(run, Qt::ElideMiddle, width);
        out += text.mid(done, m.capturedStart() - done) + run;
        done = m.capturedEnd();
    }
    return out + text.mid(done);
}

}  // namespace

UINT ShowMessagebox(HWND owner, ByteString text, ByteString caption) {
    if (qApp && QThread::currentThread() != qApp->thread()) {
        // Asked for by a worker: shown on the UI thread while the worker waits for the answer.
        UINT result = 0;
        QMetaObject::invokeMethod(
            qApp, [&] { result = ShowMessagebox(owner, std::move(text), std::move(caption)); },
            Qt::BlockingQueuedConnection);
        return result;
    }
    auto* box = new CMessagebox(std::move(text), std::move(caption));
    // Created hidden: ShowModal puts it on the screen once, already modal and in its place.
    if (!box->Create(owner, "", WS_OVERLAPPEDWINDOW, WS_EX_TOPMOST | WS_EX_WINDOWEDGE,
                     CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT)) {
        delete box;
        return 0;
    }
    box->CenterWindow();
    return box->ShowModal();
}

CMessagebox::CMessagebox(ByteString text, ByteString caption)
    : m_text(std::move(text)), m_caption(std::move(caption)) {}

void CMessagebox::OnFinalMessage(HWND) { delete this; }

LRESULT CMessagebox::OnCreate() {
    ApplyFrameStyle(m_hWnd);
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    m_pm.AttachDialog(builder.Create(kMessageboxLayout, nullptr, nullptr, &m_pm, nullptr));
    m_pm.AddNotifier(this);
    if (CControlUI* body = m_pm.FindControl("msgtxtLable")) body->SetText(m_text);
    if (CControlUI* title = m_pm.FindControl("LabelTIP")) title->SetText(m_caption);
    FitToText();
    // The default button has the focus when the box comes up.
    m_pm.SetFocus(m_pm.FindControl(kDefaultButton));
    return 0;
}

void CMessagebox::FitToText() {
    CControlUI* body = m_pm.FindControl("msgtxtLable");
    QWidget* host = WidgetFromHandle(m_hWnd);
    auto* label = body ? qobject_cast<QLabel*>(body->GetWidget()) : nullptr;
    if (!label || !host || !host->layout()) return;
    const SIZE layout = m_pm.GetInitSize();
    if (layout.cx <= 0 || layout.cy <= 0) return;
    // The work area of the monitor the box comes up on: its owner's, or the primary one.
    MONITORINFO monitor;
    HWND owner = GetParent(m_hWnd);
    if (!GetMonitorInfo(MonitorFromWindow(owner ? owner : m_hWnd, MONITOR_DEFAULTTOPRIMARY),
                        &monitor))
        return;
    const int work_w = monitor.rcWork.right - monitor.rcWork.left;
    const int work_h = monitor.rcWork.bottom - monitor.rcWork.top;
    // As wide as the layout says, widened for a long text up to two thirds of the work area.
    const int widest = std::min(work_w, std::max<int>(layout.cx, work_w * 2 / 3));

    host->ensurePolished();
    host->resize(layout.cx, layout.cy);
    host->layout()->activate();
    const int beside_text = layout.cx - label->width();  // insets and borders
    const QString shown = ShortenPaths(label->text(), label->fontMetrics(), widest - beside_text);
    if (shown != label->text()) body->SetText(Utf8ToLocal(shown.toStdString()));

    // The narrowest width at which the box is no taller than three fifths of its width.
    int w = layout.cx;
    int h = host->heightForWidth(w);
    while (w < widest && h > std::max<int>(layout.cy, w * 3 / 5)) {
        w = std::min(widest, w + 20);
        h = host->heightForWidth(w);
    }
    h = std::min(work_h, std::max<int>(layout.cy, h));
    SetWindowPos(m_hWnd, nullptr, 0, 0, w, h, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

LRESULT CMessagebox::OnNcHitTest(LPARAM lParam) {
    POINT pt{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
    ScreenToClient(m_hWnd, &pt);
    const RECT& caption = m_pm.GetCaptionRect();
    if (pt.x > caption.left && pt.x < caption.right && pt.y > caption.top && pt.y < caption.bottom)
        return HTCAPTION;
    return HTCLIENT;
}

LRESULT CMessagebox::HandleMessage(UINT uMsg, WPARAM wParam, LPARAM lParam) {
    LRESULT lRes = 0;
    switch (uMsg) {
        case WM_CREATE:
            return OnCreate();
        case WM_SIZE: {
            bool bHandled = true;
            lRes = OnFrameSize(m_hWnd, m_pm, bHandled);
            if (bHandled) return lRes;
            break;
        }
        case WM_NCHITTEST:
            return OnNcHitTest(lParam);
        case WM_NCLBUTTONDBLCLK:
            return 0;
        case WM_KEYDOWN:
            if (OnKeyDown(wParam, lParam)) return 0;
            break;
        default:
            break;
    }
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
}

bool CMessagebox::OnKeyDown(WPARAM key, LPARAM lParam) {
    const bool repeat = (lParam & 1) != 0;  // a held key: only its first press counts
    if (key == VK_ESCAPE) {
        if (!repeat) SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        return true;
    }
    if (key != VK_RETURN && key != VK_SPACE) return false;
    CControlUI* focused = m_pm.GetFocus();
    if (focused && std::strcmp(focused->GetClass(), "ButtonUI") == 0)
        return false;  // the paint manager presses the focused button
    if (CControlUI* button = m_pm.FindControl(kDefaultButton); button && !repeat)
        m_pm.SendNotify(button, "click");
    return true;
}

void CMessagebox::Notify(TNotifyUI& msg) {
    if (msg.sType != "click" || !msg.pSender) return;
    const CDuiString& name = msg.pSender->GetName();
    if (name == "closebtn" || name == "okBtn" || name == "canclebtn") Close(1);
}

namespace testing {
namespace {

bool IsCentred(HWND box) {
    RECT rc, area;
    GetWindowRect(box, &rc);
    if (HWND owner = GetParent(box); owner && IsWindowVisible(owner)) {
        GetWindowRect(owner, &area);
    } else {
        MONITORINFO info;
        GetMonitorInfo(MonitorFromWindow(box, MONITOR_DEFAULTTOPRIMARY), &info);
        area = info.rcWork;
    }
    const int dx = (rc.left + rc.right) - (area.left + area.right);
    const int dy = (rc.top + rc.bottom) - (area.top + area.bottom);
    return std::abs(dx) <= 1 && std::abs(dy) <= 1;
}

}  // namespace

void AnswerMessageboxes(std::string button, std::vector<MessageboxRecord>* sink) {
    SetModalHook([button, sink](CWindowWnd& window) {
        auto* box = dynamic_cast<CMessagebox*>(&window);
        if (!box) return;
        HWND h = box->GetHWND();
        if (sink) {
            MessageboxRecord record;
            record.owner = GetParent(h);
            if (CControlUI* body = box->PaintManager().FindControl("msgtxtLable"))
                record.text = body->GetText();
            if (CControlUI* title = box->PaintManager().FindControl("LabelTIP"))
                record.caption = title->GetText();
            record.centred = IsCentred(h);
            record.on_top = (GetWindowLong(h, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0 &&
                            (WidgetFromHandle(h)->windowFlags() & Qt::WindowStaysOnTopHint);
            sink->push_back(record);
        }
        CControlUI* control =
            button.empty() ? nullptr : box->PaintManager().FindControl(button.c_str());
        auto* widget = control ? dynamic_cast<QAbstractButton*>(control->GetWidget()) : nullptr;
        if (widget) {
            widget->click();
        } else {
            box->SendMessage(WM_SYSCOMMAND, SC_CLOSE, 0);
        }
    });
}

void StopAnsweringMessageboxes() { SetModalHook({}); }

}  // namespace testing
}  // namespace verdane

#include "app/messagebox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include "app/frame.h"
#include "app/skin_names.h"
#include "toolkit/controls.h"
#include "toolkit/dialog_builder.h"

namespace verdane {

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
    return 0;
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
        default:
            break;
    }
    if (m_pm.MessageHandler(uMsg, wParam, lParam, lRes)) return lRes;
    return CWindowWnd::HandleMessage(uMsg, wParam, lParam);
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

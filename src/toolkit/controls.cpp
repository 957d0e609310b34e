/*
 * Wraps Qt widgets in controls that are configured by name/value attribute strings and report user
 * actions to a paint manager through SendNotify. CControlUI holds one widget through a guarded
 * pointer and gives it a unique object name. It turns colour, border, font and padding attributes
 * into a style sheet, rebuilt each time from a per-state table. Each subclass handles its own
 * attributes first and passes the rest down. Containers place child widgets in a box layout, while
 * the list feeds header labels and row items into a tree widget. The rich edit stores each
 * paragraph's break in block user states so GetText returns what SetText was given, and keeps
 * marks as character formats whose positions are translated between document positions and code
 * points of that text.
 */
#include "toolkit/controls.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHeaderView>
#include <QHelpEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QToolTip>
#include <QTreeWidget>
#include <map>

#include "base/qt_text.h"
#include "toolkit/skin_archive.h"

namespace verdane {
namespace {

// Only the exact strings "true" and "1" count; "TRUE", "yes" or " 1" are false.
bool IsTrue(const std::string& v) { return v == "true" || v == "1"; }

// "#RRGGBB" or "#AARRGGBB" as a style sheet colour.
std::string Colour(const std::string& v) {
    // Eight hex digits after '#' are read alpha first and written alpha last, the order rgba()
    // wants: "#80FF0000" gives "rgba(255,0,0,128)". Any other value, including "#RRGGBB" or a
    // colour name, goes through unchanged.
    if (v.size() == 9 && v[0] == '#') {
        auto byte = [&](size_t at) { return std::stoi(v.substr(at, 2), nullptr, 16); };
        return "rgba(" + std::to_string(byte(3)) + "," + std::to_string(byte(5)) + "," +
               std::to_string(byte(7)) + "," + std::to_string(byte(1)) + ")";
    }
    return v;
}

// "l,t,r,b" as four numbers; missing ones are 0.
std::vector<int> Numbers(const std::string& v) {
    // Splits on every comma, so empty pieces become 0 and more than four numbers are kept: "4,2"
    // gives 4,2,0,0, "1,,3" gives 1,0,3,0, and "" gives four zeros. The loop condition lets a
    // trailing comma add one last 0.
    std::vector<int> out;
    size_t start = 0;
    while (start <= v.size()) {
        size_t comma = v.find(',', start);
        std::string part =
            v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        out.push_back(part.empty() ? 0 : std::atoi(part.c_str()));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    while (out.size() < 4) out.push_back(0);
    return out;
}

// Matches substrings, so any text holding "left", "top" and so on works. "center" sets horizontal
// centring only when "vcenter" is absent, because "vcenter" contains "center" too. A missing
// direction falls back: "right" gives right and vertical centre, "" gives left and vertical
// centre.
Qt::Alignment Alignment(const std::string& v) {
    Qt::Alignment a;
    if (v.find("left") != std::string::npos) a |= Qt::AlignLeft;
    if (v.find("right") != std::string::npos) a |= Qt::AlignRight;
    if (v.find("center") != std::string::npos && v.find("vcenter") == std::string::npos)
        a |= Qt::AlignHCenter;
    if (v.find("top") != std::string::npos) a |= Qt::AlignTop;
    if (v.find("bottom") != std::string::npos) a |= Qt::AlignBottom;
    if (!(a & Qt::AlignVertical_Mask)) a |= Qt::AlignVCenter;
    if (!(a & Qt::AlignHorizontal_Mask)) a |= Qt::AlignLeft;
    return a;
}

// Doubles every '&' so button and check box captions show it literally rather than taking it as a
// shortcut mark: "A&B" becomes "A&&B".
std::string Escape(const std::string& v) {
    std::string out;
    for (char c : v) {
        if (c == '&') out += '&';
        out += c;
    }
    return out;
}

// The attributes both edit kinds know; false for any other.
template <class Edit>
bool SetEditAttribute(Edit* edit, const std::string& name, const std::string& value) {
    // A null widget also returns false, so the caller's fallback still sees the attribute.
    if (!edit) return false;
    if (name == "prompt") {
        edit->setPlaceholderText(QString::fromStdString(value));
    } else if (name == "readonly") {
        edit->setReadOnly(IsTrue(value));
    } else {
        return false;
    }
    return true;
}

}  // namespace

// Per-control state behind the public class.
struct CControlUI::Impl {
    // QPointer becomes null if the widget is deleted elsewhere, which is why every use checks it.
    QPointer<QWidget> widget;
    // state -> property -> value
    std::map<std::string, std::map<std::string, std::string>> style;
    // Object name used as the style sheet selector; empty when the control has no widget.
    QString id;
    // What SetVisible last asked for, which can differ from the widget while the widget has no
    // parent.
    bool visible = true;
};

// Delegates to the widget constructor, then lets the plain widget grow in both directions.
CControlUI::CControlUI() : CControlUI(new QWidget) {
    impl_->widget->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CControlUI::CControlUI(QWidget* widget) : impl_(std::make_unique<Impl>()) {
    impl_->widget = widget;
    if (widget) {
        // One counter for the whole process gives names c1, c2 and so on, so each control's style
        // sheet selector matches only its own widget.
        static unsigned next = 0;
        impl_->id = QStringLiteral("c%1").arg(++next);
        widget->setObjectName(impl_->id);
        // Without this attribute a plain QWidget would not paint a style sheet background.
        widget->setAttribute(Qt::WA_StyledBackground, true);
    }
}

CControlUI::~CControlUI() {
    // Deletion is deferred so a widget still handling an event, such as a button whose click led
    // here, is not destroyed under it; hiding takes it off screen at once.
    if (QWidget* w = impl_->widget) {
        w->hide();
        w->deleteLater();
    }
}

QWidget* CControlUI::GetWidget() const { return impl_->widget; }

CDuiString CControlUI::GetText() const { return text_; }

void CControlUI::SetText(const CDuiString& text) { text_ = text; }

bool CControlUI::IsVisible() const { return impl_->visible; }

// A control with no widget counts as enabled.
bool CControlUI::IsEnabled() const { return !impl_->widget || impl_->widget->isEnabled(); }

void CControlUI::SetEnabled(bool enabled) {
    if (impl_->widget) impl_->widget->setEnabled(enabled);
}

void CControlUI::SetVisible(bool visible) {
    // IsVisible reports this flag even while the widget itself is not shown yet.
    impl_->visible = visible;
    // A widget without a parent would show as a window of its own; it shows once it is placed.
    QWidget* w = impl_->widget;
    if (w && (w->parentWidget() || !visible)) w->setVisible(visible);
}

// The rectangle in the coordinates of the widget's top-level window, as left, top, right, bottom;
// an empty RECT when there is no widget.
RECT CControlUI::GetPos() const {
    QWidget* w = impl_->widget;
    if (!w || !w->window()) return {};
    const QPoint tl = w->mapTo(w->window(), QPoint(0, 0));
    return {tl.x(), tl.y(), tl.x() + w->width(), tl.y() + w->height()};
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    manager_ = manager;
    parent_ = parent;
}

// Records one property for one state and rebuilds the whole sheet from the table, so a later value
// for the same state and property replaces the earlier one. For id c3: state "" gives "#c3 {…}",
// "hover" gives "#c3:hover {…}", and the raw state " QHeaderView::section" gives "#c3
// QHeaderView::section {…}".
void CControlUI::SetStyle(const std::string& state, const std::string& property,
                          const std::string& value) {
    QWidget* w = impl_->widget;
    // Nothing is recorded for a control without a widget.
    if (!w) return;
    impl_->style[state][property] = value;
    std::string sheet;
    const std::string id = impl_->id.toStdString();
    for (const auto& [st, props] : impl_->style) {
        // A state starting with ':' or ' ' is a sub-control or a descendant selector.
        const bool raw = !st.empty() && (st[0] == ':' || st[0] == ' ');
        sheet += "#" + id + (st.empty() ? "" : raw ? st : ":" + st) + " {";
        for (const auto& [k, v] : props) sheet += k + ":" + v + ";";
        sheet += "}\n";
    }
    w->setStyleSheet(QString::fromStdString(sheet));
}

void CControlUI::SetAttribute(const std::string& name, const std::string& value) {
    QWidget* w = impl_->widget;
    // name and text are kept on the control and work even without a widget; names not listed below
    // are ignored.
    if (name == "name") {
        name_ = value;
        return;
    }
    if (name == "text") {
        SetText(Utf8ToLocal(value));
        return;
    }
    if (!w) return;
    // Sizes go through atoi, so text that is not a number sets 0.
    if (name == "width") {
        w->setFixedWidth(std::atoi(value.c_str()));
    } else if (name == "height") {
        w->setFixedHeight(std::atoi(value.c_str()));
    } else if (name == "minwidth") {
        w->setMinimumWidth(std::atoi(value.c_str()));
    } else if (name == "minheight") {
        w->setMinimumHeight(std::atoi(value.c_str()));
    } else if (name == "visible") {
        SetVisible(IsTrue(value));
    } else if (name == "enabled") {
        w->setEnabled(IsTrue(value));
    } else if (name == "tooltip") {
        w->setToolTip(QString::fromStdString(value));
    } else if (name == "bkcolor") {
        SetStyle("", "background-color", Colour(value));
    } else if (name == "hotbkcolor") {
        SetStyle("hover", "background-color", Colour(value));
    } else if (name == "pushedbkcolor") {
        SetStyle("pressed", "background-color", Colour(value));
    } else if (name == "disabledbkcolor") {
        SetStyle("disabled", "background-color", Colour(value));
    } else if (name == "textcolor") {
        SetStyle("", "color", Colour(value));
    } else if (name == "hottextcolor") {
        SetStyle("hover", "color", Colour(value));
    } else if (name == "disabledtextcolor") {
        SetStyle("disabled", "color", Colour(value));
    } else if (name == "bordercolor") {
        // Qt style sheets draw a border only when it has a style, so both border attributes also
        // set it to solid.
        SetStyle("", "border-color", Colour(value));
        SetStyle("", "border-style", "solid");
    } else if (name == "focusbordercolor") {
        SetStyle("focus", "border-color", Colour(value));
    } else if (name == "bordersize") {
        SetStyle("", "border-width", value + "px");
        SetStyle("", "border-style", "solid");
    } else if (name == "borderround") {
        // Only the first number is used, halved: "8,8" gives a radius of 4px.
        SetStyle("", "border-radius", std::to_string(Numbers(value)[0] / 2) + "px");
    } else if (name == "font") {
        SetStyle("", "font-size", value + "px");
    } else if (name == "bold") {
        SetStyle("", "font-weight", IsTrue(value) ? "bold" : "normal");
    } else if (name == "textpadding") {
        // The attribute is left, top, right, bottom, but CSS padding runs top, right, bottom,
        // left: "1,2,3,4" becomes "2px 3px 4px 1px".
        const std::vector<int> n = Numbers(value);
        SetStyle("", "padding",
                 std::to_string(n[1]) + "px " + std::to_string(n[2]) + "px " +
                     std::to_string(n[3]) + "px " + std::to_string(n[0]) + "px");
    }
}

// ---- containers ----

CContainerUI::CContainerUI(bool vertical) : CControlUI(new QWidget) {
    // Children sit edge to edge with no margin until inset and childpadding change it.
    auto* layout =
        new QBoxLayout(vertical ? QBoxLayout::TopToBottom : QBoxLayout::LeftToRight, GetWidget());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    GetWidget()->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

CContainerUI::CContainerUI(QWidget* widget) : CControlUI(widget) {}

// items_ takes ownership of the control. With a layout the widget is added to it and shows with
// the container; without one it is only reparented and hidden, so it never appears as a window of
// its own.
bool CContainerUI::Add(CControlUI* control) {
    if (!control) return false;
    items_.emplace_back(control);
    // A manager set on the container later reaches this child through SetManager.
    if (manager_) control->SetManager(manager_, this);
    if (QWidget* w = control->GetWidget()) {
        if (auto* layout = GetWidget() ? GetWidget()->layout() : nullptr) {
            layout->addWidget(w);
        } else {
            w->setParent(GetWidget());
            w->hide();
        }
    }
    return true;
}

// Clearing items_ destroys the child controls, whose widgets are then hidden and deleted later.
void CContainerUI::RemoveAll() { items_.clear(); }

CControlUI* CContainerUI::GetItemAt(int index) const {
    // Out-of-range indexes, negative ones included, give nullptr.
    return index >= 0 && index < GetCount() ? items_[static_cast<size_t>(index)].get() : nullptr;
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent) {
    CControlUI::SetManager(manager, parent);
    // Each child gets this container as its parent, and containers among them pass the manager
    // further down.
    for (auto& item : items_) item->SetManager(manager, this);
}

void CContainerUI::SetAttribute(const std::string& name, const std::string& value) {
    auto* layout = GetWidget() ? GetWidget()->layout() : nullptr;
    // inset is left, top, right, bottom; both names need a layout and otherwise go to the base,
    // which ignores them.
    if (name == "inset" && layout) {
        const std::vector<int> n = Numbers(value);
        layout->setContentsMargins(n[0], n[1], n[2], n[3]);
    } else if (name == "childpadding" && layout) {
        layout->setSpacing(std::atoi(value.c_str()));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

// ---- label ----

CLabelUI::CLabelUI() : CControlUI(new QLabel) {
    // Plain text format shows any markup in the text literally.
    auto* label = static_cast<QLabel*>(GetWidget());
    label->setTextFormat(Qt::PlainText);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void CLabelUI::SetText(const CDuiString& text) {
    text_ = text;
    // The label shows the converted text while text_ keeps the original for GetText.
    if (auto* label = static_cast<QLabel*>(GetWidget())) label->setText(ToQt(text));
}

void CLabelUI::SetAttribute(const std::string& name, const std::string& value) {
    auto* label = static_cast<QLabel*>(GetWidget());
    if (name == "align") {
        label->setAlignment(Alignment(value));
    } else if (name == "wordwrap") {
        label->setWordWrap(IsTrue(value));
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

// ---- button ----

struct CButtonUI::Connection {
    // Holds the click connection so the destructor can cut it: the lambda captures this, and the
    // widget it lives on is deleted only later.
    QMetaObject::Connection clicked;
};

CButtonUI::CButtonUI() : CControlUI(new QPushButton), clicked_(std::make_unique<Connection>()) {
    auto* button = static_cast<QPushButton*>(GetWidget());
    // Not taken by a click from the text being edited, nor by the window when it opens; the
    // paint manager gives it with Ctrl+Tab.
    button->setFocusPolicy(Qt::NoFocus);
    button->setCursor(Qt::PointingHandCursor);
    button->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // The base style drops the native frame; the focus rules below draw a 2px frame only while the
    // button has focus, and a focusbordercolor attribute replaces the default colour because it
    // writes the same state and property.
    SetStyle("", "border", "none");
    // The focused button shows it with a frame (its colour: the layout's focusbordercolor).
    SetStyle("focus", "border-style", "solid");
    SetStyle("focus", "border-width", "2px");
    SetStyle("focus", "border-color", "#E0A030");
    // A click is reported only once a manager has been set.
    clicked_->clicked = QObject::connect(button, &QPushButton::clicked, [this] {
        if (manager_) manager_->SendNotify(this, "click");
    });
}

CButtonUI::~CButtonUI() { QObject::disconnect(clicked_->clicked); }

void CButtonUI::SetText(const CDuiString& text) {
    text_ = text;
    // Ampersands are doubled before conversion so they show in the caption.
    if (auto* button = static_cast<QPushButton*>(GetWidget()))
        button->setText(QString::fromStdU16String(LocalToWide(Escape(text))));
}

void CButtonUI::SetAttribute(const std::string& name, const std::string& value) {
    auto* button = static_cast<QPushButton*>(GetWidget());
    if (name == "icon") {
        ByteString png;
        QPixmap pixmap;
        // The image bytes come from the skin resources, limited to kMaxImageSize; if loading or
        // decoding fails the button keeps its earlier icon.
        if (CPaintManagerUI::LoadResource(Utf8ToLocal(value), &png, kMaxImageSize) &&
            pixmap.loadFromData(reinterpret_cast<const uchar*>(png.data()),
                                static_cast<uint>(png.size()))) {
            button->setIcon(QIcon(pixmap));
            // The icon is shown at its logical size: a 64x64 pixmap with a pixel ratio of 2 gets a
            // 32x32 icon size; ratios below 1 count as 1.
            button->setIconSize(pixmap.size() / std::max<qreal>(1.0, pixmap.devicePixelRatio()));
        }
    } else if (name == "align") {
        // Only the horizontal part is used, right taking precedence over centre, left as the
        // default.
        const Qt::Alignment a = Alignment(value);
        SetStyle("", "text-align",
                 (a & Qt::AlignRight)     ? "right"
                 : (a & Qt::AlignHCenter) ? "center"
                                          : "left");
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

struct CCheckBoxUI::Connection {
    QMetaObject::Connection clicked;
};

CCheckBoxUI::CCheckBoxUI() : CControlUI(new QCheckBox), clicked_(std::make_unique<Connection>()) {
    auto* box = static_cast<QCheckBox*>(GetWidget());
    box->setCursor(Qt::PointingHandCursor);
    // clicked is emitted for the user's clicks, not for setChecked, so Selected() sends no
    // "selectchanged".
    clicked_->clicked = QObject::connect(box, &QCheckBox::clicked, [this] {
        if (manager_) manager_->SendNotify(this, "selectchanged");
    });
}

CCheckBoxUI::~CCheckBoxUI() { QObject::disconnect(clicked_->clicked); }

void CCheckBoxUI::SetText(const CDuiString& text) {
    text_ = text;
    if (auto* box = static_cast<QCheckBox*>(GetWidget()))
        box->setText(QString::fromStdU16String(LocalToWide(Escape(text))));
}

bool CCheckBoxUI::IsSelected() const {
    const auto* box = static_cast<const QCheckBox*>(GetWidget());
    // A missing widget reads as not selected.
    return box && box->isChecked();
}

void CCheckBoxUI::Selected(bool selected) {
    if (auto* box = static_cast<QCheckBox*>(GetWidget())) box->setChecked(selected);
}

// ---- edits ----

CEditUI::CEditUI() : CControlUI(new QLineEdit) {
    // A fixed vertical policy keeps the single-line edit at its natural height while it stretches
    // sideways.
    auto* edit = static_cast<QLineEdit*>(GetWidget());
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

CDuiString CEditUI::GetText() const {
    auto* edit = static_cast<QLineEdit*>(GetWidget());
    // Reads the widget rather than text_, so typed text is included.
    return edit ? FromQt(edit->text()) : CDuiString();
}

void CEditUI::SetText(const CDuiString& text) {
    if (auto* edit = static_cast<QLineEdit*>(GetWidget())) edit->setText(ToQt(text));
}

void CEditUI::SetAttribute(const std::string& name, const std::string& value) {
    if (!SetEditAttribute(static_cast<QLineEdit*>(GetWidget()), name, value))
        CControlUI::SetAttribute(name, value);
}

namespace {

// The text between two paragraphs of a rich edit. A paragraph the user makes ends with "\n";
// SetText keeps the break its text had, recorded in the block's user state, so that GetText
// gives back exactly the text that was set. The numbers are block user states; -1, Qt's
// start value, is a break of the user's own. U+FDD0 and U+FDD1 are the marks Qt takes for
// frame edges.
enum ParagraphBreak : int {
    // Zero marks a character that is no break; BreakText writes "\n" for it as well.
    kNoBreak = 0,
    // Equals the state a new block starts with, so paragraphs the user makes need no recording and
    // read back as "\n".
    kBreakLf = -1,
    kBreakCr = 1,
    kBreakCrLf,
    kBreakSeparator,
    kBreakFrameStart,
    kBreakFrameEnd
};

// Inverse of BreakAt; -1, 0 and any unknown state give "\n".
QString BreakText(int kind) {
    switch (kind) {
        case kBreakCr:
            return QStringLiteral("\r");
        case kBreakCrLf:
            return QStringLiteral("\r\n");
        case kBreakSeparator:
            return QString(QChar(0x2029));
        case kBreakFrameStart:
            return QString(QChar(0xFDD0));
        case kBreakFrameEnd:
            return QString(QChar(0xFDD1));
        default:
            return QStringLiteral("\n");
    }
}

// Where Qt's plain-text insertion starts a new paragraph: at "\r\n", a lone "\r", "\n",
// U+2029 and the frame marks. The kind of the break that starts at text[*i], with *i moved
// past it; kNoBreak, with *i unchanged, for any other character.
int BreakAt(const QString& text, qsizetype* i) {
    // Example: in "a\r\nb" at *i == 1 the result is kBreakCrLf and *i becomes 3; a lone "\r" moves
    // *i by one.
    int kind = kNoBreak;
    qsizetype length = 1;
    switch (text[*i].unicode()) {
        case u'\n':
            kind = kBreakLf;
            break;
        case u'\r':
            if (*i + 1 < text.size() && text[*i + 1] == u'\n') {
                kind = kBreakCrLf;
                length = 2;
            } else {
                kind = kBreakCr;
            }
            break;
        case 0x2029:
            kind = kBreakSeparator;
            break;
        case 0xFDD0:
            kind = kBreakFrameStart;
            break;
        case 0xFDD1:
            kind = kBreakFrameEnd;
            break;
        default:
            return kNoBreak;
    }
    *i += length;
    return kind;
}

// Keeps each recorded break with the text it ended when the user splits a paragraph: Qt leaves
// a block's user state on the first part, but the old break now ends the last part.
void KeepBreakAtTheEnd(QTextDocument* doc, int position, int added) {
    // Runs on every contentsChange. Example: block "abc" is recorded with kBreakCr; pressing Enter
    // after "a" leaves kBreakCr on "a" and -1 on the new "bc", so the states are swapped and "\r"
    // ends "bc" again, while "a" is ended by the user's "\n".
    QTextBlock first = doc->findBlock(position);
    QTextBlock last = doc->findBlock(position + added);
    // Nothing moves when the change stayed within one block.
    if (!first.isValid() || !last.isValid() || first == last) return;
    // Only a recorded break on the first part with a default state on the last part is swapped;
    // any other pair is left alone.
    if (first.userState() == kBreakLf || last.userState() != kBreakLf) return;
    last.setUserState(first.userState());
    first.setUserState(kBreakLf);
}

// The characters as the box holds them (QTextEdit's own plain text would turn no-break spaces
// into spaces and U+2028 into line feeds), with each paragraph's break.
QString DocumentText(const QTextDocument* doc) {
    // Writes a break after every block but the last, since nothing follows the document's final
    // block.
    QString text;
    text.reserve(doc->characterCount());
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        text += block.text();
        if (block.next().isValid()) text += BreakText(block.userState());
    }
    return text;
}

// Records every break of text other than "\n" in the blocks of doc, which holds text as Qt's
// plain-text insertion made it, block by block in the order Qt made them.
void RecordBreaks(QTextDocument* doc, const QString& text) {
    // Each break found moves to the next block, in step with the blocks Qt made; plain characters
    // only advance the index, since BreakAt leaves it in place for them. Example: "a\rb\nc"
    // records kBreakCr on the first block and leaves the second at -1.
    QTextBlock block = doc->begin();
    for (qsizetype i = 0; i < text.size() && block.isValid();) {
        const int kind = BreakAt(text, &i);
        if (!kind) {
            ++i;
            continue;
        }
        if (kind != kBreakLf) block.setUserState(kind);
        block = block.next();
    }
}

// ---- marks of a rich edit ----

constexpr int kMarkId = QTextFormat::UserProperty + 1;
// User properties of a mark's character format: its id, its tip text and its value bytes.
constexpr int kMarkTip = QTextFormat::UserProperty + 2;
constexpr int kMarkValue = QTextFormat::UserProperty + 3;

// The code points of text[from, to).
size_t CodePoints(const QString& text, qsizetype from, qsizetype to) {
    // A low surrogate right after a high surrogate is not counted, so each pair counts once: "a"
    // plus one emoji is three units and two code points. The unit at from is always counted.
    size_t n = 0;
    for (qsizetype i = from; i < to; ++i) {
        if (!(i > from && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate())) ++n;
    }
    return n;
}

// The UTF-16 offset in text `points` code points behind from (at most text.size()).
qsizetype Utf16Advance(const QString& text, qsizetype from, size_t points) {
    // Steps one unit, or two for a surrogate pair, per code point and stops at the end of text, so
    // too large a count gives text.size().
    qsizetype i = from;
    for (; i < text.size() && points > 0; --points) {
        i += i + 1 < text.size() && text[i].isHighSurrogate() && text[i + 1].isLowSurrogate() ? 2
                                                                                              : 1;
    }
    return i;
}

// Whether offset lies between the "\r" and the "\n" of a "\r\n" in text.
bool InsideCrLf(const QString& text, qsizetype offset) {
    // Offsets 0 and text.size() are never inside.
    return offset > 0 && offset < text.size() && text[offset - 1] == u'\r' && text[offset] == u'\n';
}

// One marked passage: document positions and characters of GetText().
struct MarkRun {
    // Id shared by every piece of one mark as SetMarks made it.
    int id = 0;
    // doc_begin and doc_end bound the run in document positions; begin and end bound it in code
    // points of GetText().
    int doc_begin = 0;
    int doc_end = 0;
    size_t begin = 0;
    size_t end = 0;
    // Format of the run's first fragment, which holds its tip and value.
    QTextCharFormat format;
};

// The marked passages of doc in order; pieces of one mark that edits parted are marks of their
// own.
std::vector<MarkRun> MarkRuns(const QTextDocument* doc) {
    // Walks fragments block by block, counting the code points of everything before each marked
    // one: unmarked text, marked text and the break written between blocks. Break texts hold no
    // surrogates, so their UTF-16 size equals their code points, "\r\n" counting two.
    std::vector<MarkRun> runs;
    size_t chars = 0;  // code points of GetText() before the block
    for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
        const QString text = block.text();
        qsizetype counted = 0;  // the UTF-16 units of the block counted into chars so far
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.hasProperty(kMarkId)) continue;
            const int id = format.intProperty(kMarkId);
            const int offset = fragment.position() - block.position();
            // Adds the unmarked text between the last counted fragment and this one.
            chars += CodePoints(text, counted, offset);
            const size_t begin = chars;
            chars += CodePoints(text, offset, offset + fragment.length());
            counted = offset + fragment.length();
            const size_t end = chars;
            const int doc_end = fragment.position() + fragment.length();
            // A fragment joins the previous run when it has the same id and follows it directly,
            // or starts its block while the run ended at the end of the block before,
            // block.position() - 1 being that block's separator. The merged run's end then
            // includes the break between the blocks.
            if (!runs.empty() && runs.back().id == id &&
                (runs.back().doc_end == fragment.position() ||
                 (offset == 0 && runs.back().doc_end == block.position() - 1))) {
                runs.back().doc_end = doc_end;
                runs.back().end = end;
            } else {
                runs.push_back({id, fragment.position(), doc_end, begin, end, format});
            }
        }
        // Counts the rest of the block, then its break, except after the last block.
        chars += CodePoints(text, counted, text.size());
        if (block.next().isValid())
            chars += static_cast<size_t>(BreakText(block.userState()).size());
    }
    return runs;
}

// The document position of the character under a viewport point, or -1 when no character is
// there.
int CharacterAt(const QTextEdit* edit, QPoint at) {
    // Takes viewport coordinates; points outside the viewport, or above or below the nearest
    // cursor's line, give -1.
    if (!edit->viewport()->rect().contains(at)) return -1;
    const QTextCursor cursor = edit->cursorForPosition(at);
    const QRect rect = edit->cursorRect(cursor);
    if (at.y() < rect.top() || at.y() > rect.bottom()) return -1;
    int position = cursor.position();
    if (at.x() < rect.x()) {
        // Left of the cursor: the character before it, when that is on the same line.
        if (position == 0) return -1;
        QTextCursor before(edit->document());
        before.setPosition(position - 1);
        if (edit->cursorRect(before).top() != rect.top()) return -1;
        return position - 1;
    }
    // Right of the cursor the character is the one after it, unless the cursor stands at its
    // block's end.
    const QTextBlock block = edit->document()->findBlock(position);
    if (position >= block.position() + block.length() - 1) return -1;  // behind the line's end
    return position;
}

int MarkIndexAt(const std::vector<MarkRun>& runs, int position) {
    // Linear search over runs in document order; -1 when there is no character or no run holds it.
    if (position < 0) return -1;
    for (size_t i = 0; i < runs.size(); ++i) {
        if (runs[i].doc_begin <= position && position < runs[i].doc_end) return static_cast<int>(i);
    }
    return -1;
}

// The rich edit's widget: tooltips of marks, and plain text for the clipboard.
class MarkedTextEdit : public QTextEdit {
  public:
    // Background of marks that SetMarks makes; markbkcolor changes it for later calls only.
    QColor mark_colour{0xFF, 0xE3, 0x8A};
    // Grows across calls, so ids stay unique in the widget and pieces of different marks never
    // merge in MarkRuns.
    int next_mark_id = 0;

  protected:
    QMimeData* createMimeDataFromSelection() const override {
        // Only the plain text of the selection goes out, so mark backgrounds and properties are
        // not copied; the returned object belongs to the caller.
        std::unique_ptr<QMimeData> full(QTextEdit::createMimeDataFromSelection());
        auto* plain = new QMimeData;
        if (full) plain->setText(full->text());
        return plain;
    }

    bool viewportEvent(QEvent* event) override {
        if (event->type() != QEvent::ToolTip) return QTextEdit::viewportEvent(event);
        auto* help = static_cast<QHelpEvent*>(event);
        // Runs are recomputed for each tooltip request, so edits since the last one are taken into
        // account.
        const std::vector<MarkRun> runs = MarkRuns(document());
        const int index = MarkIndexAt(runs, CharacterAt(this, help->pos()));
        if (index < 0) {
            QToolTip::hideText();
            // With no mark under the pointer any shown tip is hidden; the event is still reported
            // handled, and QTextEdit's own handler is not called.
            event->ignore();
        } else {
            QToolTip::showText(help->globalPos(),
                               runs[static_cast<size_t>(index)].format.stringProperty(kMarkTip),
                               viewport());
        }
        return true;
    }
};

}  // namespace

CRichEditUI::CRichEditUI() : CControlUI(new MarkedTextEdit) {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    // Pastes and drops then arrive as plain text, without formats that could carry mark
    // properties.
    edit->setAcceptRichText(false);
    // Text typed or pasted at a mark is not part of it.
    QObject::connect(edit, &QTextEdit::cursorPositionChanged, edit, [edit] {
        const QTextCursor cursor = edit->textCursor();
        // When the cursor's format carries a mark id, the current format is reset so the next
        // typed character is plain; selections are left alone.
        if (!cursor.hasSelection() && cursor.charFormat().hasProperty(kMarkId))
            edit->setCurrentCharFormat(QTextCharFormat());
    });
    // The edit is the connection context, so these connections end with the widget.
    QObject::connect(edit, &QTextEdit::textChanged, edit, [this] {
        if (manager_) manager_->SendNotify(this, "textchanged");
    });
    edit->setContextMenuPolicy(Qt::NoContextMenu);
    edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QTextDocument* doc = edit->document();
    // Each change lets KeepBreakAtTheEnd move a recorded break onto the last of the blocks a split
    // made.
    QObject::connect(doc, &QTextDocument::contentsChange, doc, [doc](int position, int, int added) {
        KeepBreakAtTheEnd(doc, position, added);
    });
}

CDuiString CRichEditUI::GetText() const {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    // Built from the blocks and their recorded breaks, so it can differ from the widget's own
    // plain text.
    return edit ? FromQt(DocumentText(edit->document())) : CDuiString();
}

void CRichEditUI::SetText(const CDuiString& text) {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    if (!edit) return;
    const QString q = ToQt(text);
    // setPlainText drops all marks and starts every block at -1 before RecordBreaks writes the
    // breaks again. Example: "a\r\nb" makes two blocks, the first recorded as kBreakCrLf, so
    // GetText returns "a\r\nb".
    edit->setPlainText(q);
    RecordBreaks(edit->document(), q);
}

void CRichEditUI::SetAttribute(const std::string& name, const std::string& value) {
    // markbkcolor is handled here alone and never reaches the base.
    if (name == "markbkcolor") {
        if (auto* edit = static_cast<MarkedTextEdit*>(GetWidget()))
            edit->mark_colour = QColor(QString::fromStdString(value));
        return;
    }
    // prompt and readonly go to the widget; every other name goes to CControlUI.
    if (!SetEditAttribute(static_cast<QTextEdit*>(GetWidget()), name, value))
        CControlUI::SetAttribute(name, value);
}

// Replaces all marks. marks must be sorted by begin: one that is empty, reversed or starting
// before the end of an accepted one is skipped. begin and end count code points of GetText().
void CRichEditUI::SetMarks(const std::vector<TextMark>& marks) {
    auto* edit = static_cast<MarkedTextEdit*>(GetWidget());
    if (!edit) return;
    QTextDocument* doc = edit->document();
    // The document is filled anew in one edit: plain pieces and marked passages in turn. The
    // layout then runs once for the whole text, not once for each mark: while the document has
    // no page size its layout only forgets the old lines, and giving the size back starts the
    // layout that a new text gets, the visible part first and the rest piece by piece in idle
    // time.
    const QString text = DocumentText(doc);
    const QTextCharFormat plain;
    const QSizeF page = doc->pageSize();
    doc->setPageSize(QSizeF(0, 0));
    // The rebuild is not recorded as an undo step.
    doc->setUndoRedoEnabled(false);
    doc->clear();
    QTextCursor cursor(doc);
    cursor.beginEditBlock();
    qsizetype done = 0;      // UTF-16 offset in text of what is in the document
    size_t done_chars = 0;   // the code points before it
    // Counts code points from the last inserted position, so the text is scanned once for all
    // marks rather than from its start for each.
    const auto offset_of = [&text, &done, &done_chars](size_t chars) {
        return Utf16Advance(text, done, chars - done_chars);
    };
    for (const TextMark& mark : marks) {
        if (mark.begin >= mark.end || mark.begin < done_chars) continue;
        // Example: in "ab", one emoji, "cd", a mark 2..3 covers the emoji and gives UTF-16 begin 2
        // and end 4.
        const qsizetype begin = offset_of(mark.begin);
        const qsizetype end = Utf16Advance(text, begin, mark.end - mark.begin);
        // A passage must hold characters and may not start or end inside a "\r\n".
        if (end <= begin || InsideCrLf(text, begin) || InsideCrLf(text, end)) continue;
        QTextCharFormat format;
        format.setBackground(edit->mark_colour);
        // A fresh id per mark keeps touching marks apart in MarkRuns.
        format.setProperty(kMarkId, ++edit->next_mark_id);
        format.setProperty(kMarkTip, ToQt(mark.tip));
        format.setProperty(
            kMarkValue, QByteArray(mark.value.data(), static_cast<qsizetype>(mark.value.size())));
        // The unmarked gap goes in with an empty format, then the passage with the mark's format.
        cursor.insertText(text.sliced(done, begin - done), plain);
        cursor.insertText(text.sliced(begin, end - begin), format);
        done = end;
        done_chars = mark.end;
    }
    // The text after the last accepted mark, or all of it when none was accepted.
    cursor.insertText(text.sliced(done), plain);
    cursor.endEditBlock();
    // Insertion made new blocks with default states, so the recorded breaks are written again.
    RecordBreaks(doc, text);
    doc->setUndoRedoEnabled(true);
    doc->setPageSize(page);
    // The cursor's format is reset so typing continues unmarked.
    edit->setCurrentCharFormat(plain);
}

std::vector<CRichEditUI::TextMark> CRichEditUI::GetMarks() const {
    // One mark per run in document order; a mark that edits split comes back as several with the
    // same tip and value.
    std::vector<TextMark> marks;
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    if (!edit) return marks;
    for (const MarkRun& run : MarkRuns(edit->document())) {
        const QByteArray value = run.format.property(kMarkValue).toByteArray();
        marks.push_back({run.begin, run.end, FromQt(run.format.stringProperty(kMarkTip)),
                         CDuiString(value.constData(), static_cast<size_t>(value.size()))});
    }
    return marks;
}

int CRichEditUI::MarkAt(POINT pt) const {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    if (!edit) return -1;
    // pt is in window coordinates and is mapped into the viewport; the index follows GetMarks'
    // order and can be passed to ReplaceMark.
    const QPoint at = edit->viewport()->mapFrom(edit->window(), QPoint(pt.x, pt.y));
    return MarkIndexAt(MarkRuns(edit->document()), CharacterAt(edit, at));
}

bool CRichEditUI::ReplaceMark(int index, const CDuiString& text) {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    // index counts runs as MarkRuns gives them. The run's text is replaced by plain-format text in
    // one edit block, so it is one undo step and the mark is gone afterwards.
    if (!edit || index < 0) return false;
    const std::vector<MarkRun> runs = MarkRuns(edit->document());
    if (static_cast<size_t>(index) >= runs.size()) return false;
    const MarkRun& run = runs[static_cast<size_t>(index)];
    QTextCursor cursor(edit->document());
    cursor.setPosition(run.doc_begin);
    cursor.setPosition(run.doc_end, QTextCursor::KeepAnchor);
    cursor.beginEditBlock();
    cursor.insertText(ToQt(text), QTextCharFormat());
    cursor.endEditBlock();
    return true;
}

long CRichEditUI::GetTextLength() const {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    // characterCount includes the document's last paragraph separator, hence the -1; it counts
    // UTF-16 units with one position per break, so a "\r\n" counts one here but two in GetText.
    return edit ? edit->document()->characterCount() - 1 : 0;
}

bool CRichEditUI::CanUndo() const {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    return edit && edit->document()->isUndoAvailable();
}

void CRichEditUI::Undo() {
    if (auto* edit = static_cast<QTextEdit*>(GetWidget())) edit->undo();
}
void CRichEditUI::Copy() {
    if (auto* edit = static_cast<QTextEdit*>(GetWidget())) edit->copy();
}
void CRichEditUI::Cut() {
    if (auto* edit = static_cast<QTextEdit*>(GetWidget())) edit->cut();
}
void CRichEditUI::Paste() {
    if (auto* edit = static_cast<QTextEdit*>(GetWidget())) edit->paste();
}
void CRichEditUI::SetSelAll() {
    if (auto* edit = static_cast<QTextEdit*>(GetWidget())) edit->selectAll();
}
void CRichEditUI::Clear() {
    auto* edit = static_cast<QTextEdit*>(GetWidget());
    // An empty document is left untouched; otherwise everything is removed through a selecting
    // cursor as an ordinary edit of the document.
    if (!edit || edit->document()->isEmpty()) return;
    QTextCursor all(edit->document());
    all.select(QTextCursor::Document);
    all.removeSelectedText();
}

// ---- list ----

void CListHeaderItemUI::SetAttribute(const std::string& name, const std::string& value) {
    // width is kept for the list, which reads it as the column width; it sizes no widget.
    if (name == "width") {
        width_ = std::atoi(value.c_str());
    } else {
        CControlUI::SetAttribute(name, value);
    }
}

// A row has no widget of its own; its data lives in a tree item it owns until a list takes it.
CListTextElementUI::CListTextElementUI() : CControlUI(nullptr), item_(new QTreeWidgetItem) {}

CListTextElementUI::~CListTextElementUI() {
    // Once added to a tree, the tree deletes the item instead.
    if (!owned_by_list_) delete item_;
}

void CListTextElementUI::SetText(int column, const CDuiString& text) {
    // Negative columns are ignored.
    if (column >= 0) item_->setText(column, ToQt(text));
}

CDuiString CListTextElementUI::GetText(int column) const {
    // Negative columns give an empty string.
    return column >= 0 ? FromQt(item_->text(column)) : CDuiString();
}

// Uses the widget constructor, so the list has no box layout; other children go through
// CContainerUI::Add and are only parented and hidden.
CListUI::CListUI() : CContainerUI(static_cast<QWidget*>(new QTreeWidget)) {
    auto* tree = static_cast<QTreeWidget*>(GetWidget());
    tree->setRootIsDecorated(false);
    tree->setUniformRowHeights(true);
    tree->setAlternatingRowColors(true);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setContextMenuPolicy(Qt::NoContextMenu);
    tree->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // One empty header column until a header is added.
    tree->setColumnCount(1);
    tree->setHeaderLabels({QString()});
    // The ':' and ' ' prefixes make SetStyle append these states as they stand, the header ones as
    // a rule for section descendants of the tree.
    SetStyle(":item", "padding", "5px 6px");
    SetStyle(" QHeaderView::section", "background-color", "#EEF3F1");
    SetStyle(" QHeaderView::section", "color", "#3B4A46");
    SetStyle(" QHeaderView::section", "padding", "6px");
    SetStyle(" QHeaderView::section", "border", "none");
    SetStyle(" QHeaderView::section", "border-bottom", "1px solid #C9D3CF");
    SetStyle(" QHeaderView::section", "font-weight", "bold");
}

// Rows go first while the tree still exists; each leaves its item to the tree, which deletes it
// along with itself.
CListUI::~CListUI() { rows_.clear(); }

bool CListUI::Add(CControlUI* control) {
    if (!control) return false;
    auto* tree = static_cast<QTreeWidget*>(GetWidget());
    // A header replaces any earlier one; its items' texts become the column labels, at least one
    // column is kept, and items with a fixed width above 0 set that column's width.
    if (auto* header = dynamic_cast<CListHeaderUI*>(control)) {
        header_.reset(header);
        QStringList labels;
        for (int i = 0; i < header->GetCount(); ++i)
            labels << ToQt(header->GetItemAt(i)->GetText());
        if (tree) {
            tree->setColumnCount(std::max<int>(1, static_cast<int>(labels.size())));
            tree->setHeaderLabels(labels);
            for (int i = 0; i < header->GetCount(); ++i) {
                auto* item = dynamic_cast<CListHeaderItemUI*>(header->GetItemAt(i));
                if (item && item->GetFixedWidth() > 0)
                    tree->setColumnWidth(i, item->GetFixedWidth());
            }
        }
        return true;
    }
    // rows_ and the tree's top-level items grow in the same order, so an index means the same row
    // in both.
    if (auto* row = dynamic_cast<CListTextElementUI*>(control)) {
        rows_.emplace_back(row);
        row->SetManager(manager_, this);
        if (tree) {
            tree->addTopLevelItem(row->item_);
            // From here on the tree deletes the item.
            row->owned_by_list_ = true;
        }
        return true;
    }
    // Anything else is an ordinary child of the container.
    return CContainerUI::Add(control);
}

void CListUI::RemoveAll() {
    // Rows go first and leave their items, which tree->clear then deletes.
    rows_.clear();
    if (auto* tree = static_cast<QTreeWidget*>(GetWidget())) tree->clear();
}

int CListUI::GetCurSel() const {
    auto* tree = static_cast<QTreeWidget*>(GetWidget());
    if (!tree) return -1;
    const QList<QTreeWidgetItem*> selected = tree->selectedItems();
    // With single selection the first selected item is the only one; its top-level index is the
    // row index.
    return selected.isEmpty() ? -1 : tree->indexOfTopLevelItem(selected.front());
}

void CListUI::SelectItem(int index) {
    auto* tree = static_cast<QTreeWidget*>(GetWidget());
    if (!tree) return;
    // An index with no row, -1 included, only clears the selection.
    tree->clearSelection();
    if (QTreeWidgetItem* item = tree->topLevelItem(index)) {
        item->setSelected(true);
        tree->setCurrentItem(item);
    }
}

int CListUI::ItemAt(POINT pt) const {
    auto* tree = static_cast<QTreeWidget*>(GetWidget());
    if (!tree) return -1;
    QWidget* viewport = tree->viewport();
    // pt is in window coordinates; points outside the viewport, such as on the header, give -1.
    const QPoint at = viewport->mapFrom(tree->window(), QPoint(pt.x, pt.y));
    if (!viewport->rect().contains(at)) return -1;
    QTreeWidgetItem* item = tree->itemAt(at);
    return item ? tree->indexOfTopLevelItem(item) : -1;
}

bool CListUI::RemoveAt(int index) {
    if (index < 0 || index >= GetCount()) return false;
    // The row is destroyed without its item, which is then taken out of the tree and deleted.
    rows_.erase(rows_.begin() + index);
    if (auto* tree = static_cast<QTreeWidget*>(GetWidget())) delete tree->takeTopLevelItem(index);
    return true;
}

CControlUI* CListUI::GetItemAt(int index) const {
    // Returns rows only; the header is not among them.
    return index >= 0 && index < GetCount() ? rows_[static_cast<size_t>(index)].get() : nullptr;
}

}  // namespace verdane

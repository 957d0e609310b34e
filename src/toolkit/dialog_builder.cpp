/*
 * Turns a layout document into a tree of controls. Create takes the document inline or from the
 * resources and requires a Window root. Each element inside goes to ReadControl, which makes the
 * control by tag, applies its attributes in document order and recurses into child elements. Only
 * after the whole document parses without error does Create push the Window attributes onto the
 * manager and attach the root to parent.
 */
#include "toolkit/dialog_builder.h"

#include <QFont>
#include <QWidget>
#include <QXmlStreamReader>

#include "toolkit/skin_archive.h"
#include "toolkit/window.h"

namespace verdane {
namespace {

// Splits a comma list into at least want numbers, padding with zeros: "800,600" with want 2 gives
// {800, 600}, and "10" with want 4 gives {10, 0, 0, 0}. A part that is not a number counts 0.
std::vector<int> Pair(const QString& value, int want) {
    std::vector<int> out;
    for (const QString& part : value.split(',')) out.push_back(part.trimmed().toInt());
    while (static_cast<int>(out.size()) < want) out.push_back(0);
    return out;
}

// Built-in tags come first, and the callback is asked only for other tags, given the tag in UTF-8;
// both "Label" and "Text" make a label.
CControlUI* NewControl(const QString& tag, IDialogBuilderCallback* callback) {
    if (tag == "VerticalLayout") return new CVerticalLayoutUI;
    if (tag == "HorizontalLayout") return new CHorizontalLayoutUI;
    if (tag == "Button") return new CButtonUI;
    if (tag == "CheckBox") return new CCheckBoxUI;
    if (tag == "Label" || tag == "Text") return new CLabelUI;
    if (tag == "Edit") return new CEditUI;
    if (tag == "RichEdit") return new CRichEditUI;
    if (tag == "List") return new CListUI;
    if (tag == "ListHeader") return new CListHeaderUI;
    if (tag == "ListHeaderItem") return new CListHeaderItemUI;
    if (tag == "Control") return new CControlUI;
    if (callback) return callback->CreateControl(tag.toUtf8().constData());
    return nullptr;
}

// Reads the element the reader stands on and everything inside it; null for an unknown one.
std::unique_ptr<CControlUI> ReadControl(QXmlStreamReader& xml, IDialogBuilderCallback* callback) {
    std::unique_ptr<CControlUI> control(NewControl(xml.name().toString(), callback));
    if (!control) {
        // Skipping the unknown element together with its whole subtree leaves the reader on its
        // end tag, so the caller's loop goes on with the next sibling.
        xml.skipCurrentElement();
        return nullptr;
    }
    for (const QXmlStreamAttribute& a : xml.attributes())
        control->SetAttribute(a.name().toString().toStdString(),
                              a.value().toString().toStdString());
    // Children of a control that is no container are still read, which moves the reader past them,
    // but they are destroyed instead of added.
    auto* container = dynamic_cast<CContainerUI*>(control.get());
    while (xml.readNextStartElement()) {
        std::unique_ptr<CControlUI> child = ReadControl(xml, callback);
        if (child && container) container->Add(child.release());
    }
    return control;
}

}  // namespace

CControlUI* CDialogBuilder::Create(const char* xml, const char*, IDialogBuilderCallback* callback,
                                   CPaintManagerUI* manager, CControlUI* parent) {
    if (!xml) return nullptr;
    ByteString document;
    if (xml[0] == '<') {
        document = xml;
    } else if (!CPaintManagerUI::LoadResource(xml, &document, kMaxLayoutSize)) {
        return nullptr;
    }

    QXmlStreamReader reader(QByteArray(document.data(), static_cast<qsizetype>(document.size())));
    if (!reader.readNextStartElement() || reader.name() != QLatin1String("Window")) return nullptr;
    const QXmlStreamAttributes window = reader.attributes();
    std::unique_ptr<CControlUI> root;
    // Only the first known control becomes the root; later siblings are parsed and dropped.
    while (reader.readNextStartElement()) {
        std::unique_ptr<CControlUI> control = ReadControl(reader, callback);
        if (control && !root) root = std::move(control);
    }
    // A parse error anywhere discards the whole tree and leaves the manager untouched.
    if (reader.hasError() || !root) return nullptr;

    if (manager) {
        if (window.hasAttribute("size")) {
            const std::vector<int> s = Pair(window.value("size").toString(), 2);
            manager->SetInitSize(s[0], s[1]);
        }
        if (window.hasAttribute("caption")) {
            const std::vector<int> c = Pair(window.value("caption").toString(), 4);
            manager->SetCaptionRect({c[0], c[1], c[2], c[3]});
        }
        if (window.hasAttribute("roundcorner")) {
            const std::vector<int> r = Pair(window.value("roundcorner").toString(), 2);
            manager->SetRoundCorner(r[0], r[1]);
        }
        // The font is set on the widget behind the paint window; fontsize is in pixels and
        // fontfamily is a comma list of families.
        if (QWidget* host = WidgetFromHandle(manager->GetPaintWindow())) {
            QFont font = host->font();
            if (window.hasAttribute("fontsize"))
                font.setPixelSize(window.value("fontsize").toInt());
            if (window.hasAttribute("fontfamily"))
                font.setFamilies(window.value("fontfamily").toString().split(','));
            host->setFont(font);
        }
    }
    // When parent is no container, the root comes back unattached; otherwise the container owns it
    // and the returned pointer is only borrowed.
    if (auto* container = dynamic_cast<CContainerUI*>(parent)) {
        CControlUI* raw = root.release();
        container->Add(raw);
        return raw;
    }
    return root.release();
}

}  // namespace verdane

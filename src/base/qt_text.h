// Local-code-page text at the edge to Qt. Header only, so the base library itself stays free of
// Qt: include it only where Qt is linked.
#pragma once

#include <QString>

#include "base/codepage.h"

namespace verdane {

// A local byte string (read up to its first zero byte) as a Qt text.
inline QString ToQt(const ByteString& local) {
    return QString::fromStdU16String(LocalToWide(local));
}

// A Qt text as a local byte string; every character has a GB18030 form.
inline ByteString FromQt(const QString& text) { return WideToLocal(text.toStdU16String()); }

}  // namespace verdane

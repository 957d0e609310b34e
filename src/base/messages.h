// Texts for the user about failed system calls and places in a text, and the character set in
// which the user's terminal shows messages.
#pragma once

#include <string_view>

#include "base/codepage.h"

namespace verdane {

// The cause of a failed system call (an errno value) in Chinese, from one table of the causes a
// user meets (missing, no permission, a folder, disk full, too many links, a name too long, no
// memory, ...); any other as "系统错误（错误号 N）". Never the system's English text. Local
// code page.
ByteString SystemErrorText(int errnum);

// "第 L 行第 B 个字节" for offset in text: the line (lines end in LF) and the byte within it,
// both counted from 1. Local code page.
ByteString TextPosition(std::string_view text, size_t offset);

// True when the locale of the environment (LC_ALL, LC_CTYPE, LANG) names GB18030 or one of its
// subsets (GBK, GB2312, EUC-CN) as its character set: the terminal then shows local-code-page
// text; any other locale (UTF-8, or none) is taken to show UTF-8.
bool LocaleIsGb18030();

}  // namespace verdane

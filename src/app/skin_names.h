// Names of the skin package's entries, in the local code page as the archive stores them.
#pragma once

namespace verdane {

inline constexpr const char* kMainPageLayout = "\xD6\xF7\xD2\xB3.xml";  // 主页.xml
inline constexpr const char* kCustomWordLayout =
    "\xD7\xD4\xB6\xA8\xD2\xE5\xB4\xCA.xml";  // 自定义词.xml
inline constexpr const char* kProtectPageLayout = "\xB1\xA3\xBB\xA4\xB4\xCA.xml";  // 保护词.xml
inline constexpr const char* kSwitchedOffPageLayout =
    "\xCD\xA3\xD3\xC3\xCC\xE6\xBB\xBB.xml";  // 停用替换.xml
inline constexpr const char* kMessageboxLayout = "Messagebox.xml";
inline constexpr const char* kMenuLayout = "menu.xml";
inline constexpr const char* kMenuFrameImage = "menu_bk.png";

}  // namespace verdane

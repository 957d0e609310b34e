// Image drawing from a draw description such as "file='menu_bk.png' corner='40,8,8,8'".
#pragma once

#include "toolkit/paint_manager.h"
#include "toolkit/win_defs.h"

class QPainter;

namespace verdane {

// A device context is a painter on an image or a widget.
using HDC = QPainter*;

// What to draw: an image of the skin and how. Keys of the description: file (the image name),
// source (the part of the image, l,t,r,b; default all of it), dest (where inside the item
// rectangle, l,t,r,b; default all of it), corner (fixed borders left,top,right,bottom: the
// corners are drawn at their size, the edges stretched along them, the middle stretched both
// ways), fade (0..255 opacity), hole (true: the middle is left out). A description without '='
// is a file name.
struct tagTDrawInfo {
    tagTDrawInfo() = default;
    explicit tagTDrawInfo(const CDuiString& description) { Parse(description); }
    void Parse(const CDuiString& description);
    void Clear();

    CDuiString sDrawString;
    CDuiString sImageName;
    RECT rcSource;  // empty: the whole image
    RECT rcDest;    // empty: the whole item rectangle
    RECT rcCorner;
    unsigned char uFade = 255;
    bool bHole = false;
};
using TDrawInfo = tagTDrawInfo;

class CRenderEngine {
  public:
    // Draws the described image of manager's resources into rcItem, painting only inside
    // rcPaint. The image is read from the resources on every call. False when there is no
    // painter or the image cannot be read.
    static bool DrawImage(HDC hDC, CPaintManagerUI* manager, const RECT& rcItem,
                          const RECT& rcPaint, TDrawInfo& drawInfo);
};

}  // namespace verdane

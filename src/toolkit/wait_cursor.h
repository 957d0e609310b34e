// The busy cursor over the program's windows while the UI thread is held by long work.
#pragma once

namespace verdane {

// While an object lives, every window of the program shows the busy cursor; it is shown at
// once, not at the next pass of the message loop (which long work on the UI thread delays).
// The end of the object's life brings the previous cursor back. Objects may nest.
class CWaitCursor {
  public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

  private:
    bool shown_ = false;
};

}  // namespace verdane

#pragma once
// Owners for what Xlib hands out to be freed by the caller, so that no early return leaks it.

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <memory>

namespace kestrovane::x11 {

struct XFreeDeleter {
    void operator()(void* p) const {
        if (p != nullptr) XFree(p);
    }
};
/// Memory returned by Xlib (property data, atom names, window lists, cursor images).
template <class T>
using XPtr = std::unique_ptr<T, XFreeDeleter>;

struct ImageDeleter {
    void operator()(XImage* image) const {
        if (image != nullptr) XDestroyImage(image);
    }
};
/// An XImage together with its pixel data (when the image owns any).
using ImagePtr = std::unique_ptr<XImage, ImageDeleter>;

struct StringListDeleter {
    void operator()(char** list) const {
        if (list != nullptr) XFreeStringList(list);
    }
};
/// A list of strings from Xlib's text conversions.
using StringListPtr = std::unique_ptr<char*, StringListDeleter>;

}  // namespace kestrovane::x11

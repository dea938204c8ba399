// GStreamer is set up once per process, on first use.
#pragma once

#include <gst/gst.h>

#include <memory>

namespace media::devices {

// gst_init once; safe from any thread.
void EnsureGst();

// GStreamer makes its wake-up socket pairs (one per bus, the clock's)
// without close-on-exec, so every process started later (web processes,
// the browser) would hold them. Sets close-on-exec on every socket and
// anonymous descriptor of the process that lacks it; called after the
// graphs and the monitor are made.
void SealInheritableDescriptors();

// Owning handle of a GStreamer object (gst_object_unref on release).
struct GstObjectUnref {
    void operator()(gpointer p) const {
        if (p) gst_object_unref(p);
    }
};
template <typename T>
using GstRef = std::unique_ptr<T, GstObjectUnref>;

}  // namespace media::devices

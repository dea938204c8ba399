/*
 * Makes the GStreamer elements that graphs use as camera, microphone and speaker. A graph takes
 * the current factory from Sources(), asks Find for a device and passes the result to MakeElement,
 * which returns a new element or null. The real factory works from the device list and can also
 * supply a generated test camera; the test factory generates camera and microphone but uses sound
 * server outputs. The shared state is one atomic pointer to the factory in force.
 */
#include "media/devices/source_factory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "media/devices/gst_setup.h"

namespace media::devices {

namespace {
// Not owned: whoever sets a factory keeps it alive while graphs may still use it. Null means the
// real devices.
std::atomic<ISourceFactory*> g_sources {nullptr};

// With an empty displayName the device property stays unset, and the sound server picks its
// default.
GstElement* PulseElement(DeviceCategory category, const DeviceInfo& device) {
    GstElement* e = gst_element_factory_make(category == DeviceCategory::Speaker ? "pulsesink" : "pulsesrc", nullptr);
    if (e && !device.displayName.empty()) g_object_set(e, "device", device.displayName.c_str(), nullptr);
    return e;
}
// The time code's cells: 16 bits of the capture's monotonic milliseconds,
// then the parity of each of their four nibbles, row by row.
constexpr int kClockColumns = 4, kClockRows = 5;

// Runs on the streaming thread for each buffer and overwrites the whole picture. Cell (cx, cy)
// shows bit cy * 4 + cx, white for 1, so each of the top four rows is one nibble, lowest bit at
// the left, and the fifth row holds the parities.
GstPadProbeReturn PaintTimeCode(GstPad* pad, GstPadProbeInfo* info, gpointer) {
    GstCaps* caps = gst_pad_get_current_caps(pad);
    int w = 0, h = 0;
    if (caps) {
        const GstStructure* st = gst_caps_get_structure(caps, 0);
        gst_structure_get_int(st, "width", &w);
        gst_structure_get_int(st, "height", &h);
        gst_caps_unref(caps);
    }
    // This may replace the buffer with a copy and gives up the old reference, so the probe info
    // must get the new pointer before any return, including the early one below.
    GstBuffer* buf = gst_buffer_make_writable(GST_PAD_PROBE_INFO_BUFFER(info));
    GST_PAD_PROBE_INFO_DATA(info) = buf;
    GstMapInfo map;
    if (w <= 0 || h <= 0 || !gst_buffer_map(buf, &map, GST_MAP_WRITE)) return GST_PAD_PROBE_OK;
    const size_t stride = static_cast<size_t>(w) * 4;
    // Rows are taken as packed, four bytes a pixel; a smaller buffer passes through unpainted
    // rather than being written past its end.
    if (map.size >= stride * static_cast<size_t>(h)) {
        // Sixteen bits wrap after 65,536 ms, so a reader has to compare times modulo that.
        const uint32_t ms = static_cast<uint32_t>(g_get_monotonic_time() / 1000) & 0xffff;
        uint32_t bits = ms;
        // A nibble with an odd number of set bits gets parity 1: for ms = 0x1234 the nibbles 4, 3,
        // 2, 1 give 1, 0, 1, 1, and bits becomes 0xd1234.
        for (int n = 0; n < 4; ++n) bits |= static_cast<uint32_t>(__builtin_parity((ms >> (4 * n)) & 15)) << (16 + n);
        // A row of cells is painted once, span by span, and copied down.
        for (int y = 0; y < h; ++y) {
            guint8* row = map.data + stride * static_cast<size_t>(y);
            const int cy = y * kClockRows / h;
            // Same cell row as the line above, so that line is copied; at height 480 only every
            // 96th line is painted afresh.
            if (y > 0 && (y - 1) * kClockRows / h == cy) {
                std::memcpy(row, row - stride, stride);
                continue;
            }
            for (int cx = 0; cx < kClockColumns; ++cx) {
                // The pixels x with x * kClockColumns / w == cx.
                const int x0 = (cx * w + kClockColumns - 1) / kClockColumns;
                // Both ends round up, so neighbouring spans meet without gap or overlap: at width
                // 10, column 1 covers pixels 3 and 4.
                const int x1 = ((cx + 1) * w + kClockColumns - 1) / kClockColumns;
                std::memset(row + static_cast<size_t>(x0) * 4, (bits >> (cy * kClockColumns + cx)) & 1 ? 255 : 0,
                            static_cast<size_t>(x1 - x0) * 4);
            }
        }
    }
    gst_buffer_unmap(buf, &map);
    return GST_PAD_PROBE_OK;
}

// The test camera (see kTestCameraVariable), live like a camera so a peer can
// tell frames apart: a moving ball, on a field of the colour the variable
// names ("red", "green", "blue"; black otherwise), or with "clock" a picture
// of black and white cells that spell when it was taken, so a receiver can
// tell how old the picture it shows is.
GstElement* TestCameraElement(const char* kind) {
    const std::string k = kind ? kind : "";
    if (k == "clock") {
        GstElement* bin = gst_bin_new(nullptr);
        GstElement* src = gst_element_factory_make("videotestsrc", nullptr);
        GstElement* filter = gst_element_factory_make("capsfilter", nullptr);
        if (!bin || !src || !filter) {
            for (GstElement* e : {bin, src, filter})
                if (e) gst_object_unref(gst_object_ref_sink(e));
            return nullptr;
        }
        // PaintTimeCode writes four bytes a pixel, so the format is pinned before its probe.
        GstCaps* caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
        g_object_set(src, "is-live", TRUE, nullptr);
        g_object_set(filter, "caps", caps, nullptr);
        gst_caps_unref(caps);
        gst_bin_add_many(GST_BIN(bin), src, filter, nullptr);
        gst_element_link(src, filter);
        GstPad* out = gst_element_get_static_pad(filter, "src");
        gst_pad_add_probe(out, GST_PAD_PROBE_TYPE_BUFFER, PaintTimeCode, nullptr, nullptr);
        // The ghost pad makes the filter's output the bin's own, so the bin links like a plain
        // source. It holds its own reference to out, and ours is dropped next.
        gst_element_add_pad(bin, gst_ghost_pad_new("src", out));
        gst_object_unref(out);
        return bin;
    }
    GstElement* e = gst_element_factory_make("videotestsrc", nullptr);
    if (!e) return nullptr;
    g_object_set(e, "is-live", TRUE, nullptr);
    gst_util_set_object_arg(G_OBJECT(e), "pattern", "ball");
    // Colours are ARGB with full alpha; an unknown or empty name falls through to black.
    const guint field = k == "red" ? 0xffff0000u : k == "green" ? 0xff00ff00u : k == "blue" ? 0xff0000ffu : 0xff000000u;
    g_object_set(e, "background-color", field, nullptr);
    return e;
}

}  // namespace

std::optional<DeviceInfo> DeviceSourceFactory::Find(DeviceCategory category, uint64_t preference) {
    return ChooseDevice(ListDevices(category), preference);
}

GstElement* DeviceSourceFactory::MakeElement(DeviceCategory category, const DeviceInfo& device) {
    EnsureGst();
    // A listed device builds its own element. Without one, a camera can only be the test camera,
    // and only while that is wanted; audio goes to the sound server by name.
    if (device.device) return gst_device_create_element(device.device.get(), nullptr);
    if (category == DeviceCategory::Camera) {
        if (device.displayName != kTestCameraKey || !TestCameraWanted()) return nullptr;
        return TestCameraElement(std::getenv(kTestCameraVariable));
    }
    return PulseElement(category, device);
}

std::optional<DeviceInfo> TestSourceFactory::Find(DeviceCategory category, uint64_t preference) {
    switch (category) {
    case DeviceCategory::Camera:
        if (!hasCamera) return std::nullopt;
        return DeviceInfo {DeviceKind::Video, "Test Camera", "test-camera", nullptr};
    case DeviceCategory::Microphone:
        if (!hasMicrophone) return std::nullopt;
        return DeviceInfo {DeviceKind::AudioInput, "Test Microphone", "test-microphone", nullptr};
    // A speaker is offered even when none is listed: the empty key makes PulseElement use the
    // server's default.
    case DeviceCategory::Speaker: {
        auto real = ChooseDevice(ListDevices(category), preference);
        if (real) return real;
        return DeviceInfo {DeviceKind::AudioRenderer, "Default", "", nullptr};
    }
    }
    return std::nullopt;
}

// Going through Find keeps the list in step with hasCamera and hasMicrophone: a source switched
// off gives an empty list.
std::vector<DeviceInfo> TestSourceFactory::List(DeviceCategory category) {
    if (category == DeviceCategory::Speaker) return ListDevices(category);
    std::vector<DeviceInfo> out;
    if (auto d = Find(category, 0)) out.push_back(*d);
    return out;
}

GstElement* TestSourceFactory::MakeElement(DeviceCategory category, const DeviceInfo& device) {
    EnsureGst();
    GstElement* e = nullptr;
    switch (category) {
    case DeviceCategory::Camera:
        e = gst_element_factory_make("videotestsrc", nullptr);
        if (e) g_object_set(e, "is-live", TRUE, "pattern", cameraPattern, nullptr);
        return e;
    case DeviceCategory::Microphone:
        e = gst_element_factory_make("audiotestsrc", nullptr);
        // g_object_set takes untyped arguments, so toneHz and toneVolume must stay double to match
        // these properties.
        if (e) g_object_set(e, "is-live", TRUE, "wave", 0 /* sine */, "freq", toneHz, "volume", toneVolume, nullptr);
        return e;
    case DeviceCategory::Speaker: return PulseElement(category, device);
    }
    return nullptr;
}

// The real factory is built on first use and lives until the program ends. The reference is to
// whichever factory is set at this moment; a later SetSources does not change it.
ISourceFactory& Sources() {
    static DeviceSourceFactory real;
    ISourceFactory* f = g_sources.load();
    return f ? *f : real;
}

void SetSources(ISourceFactory* factory) { g_sources.store(factory); }

}  // namespace media::devices

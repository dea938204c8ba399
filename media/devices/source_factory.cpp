#include "media/devices/source_factory.h"

#include <atomic>

#include "media/devices/gst_setup.h"

namespace media::devices {

namespace {
std::atomic<ISourceFactory*> g_sources {nullptr};

GstElement* PulseElement(DeviceCategory category, const DeviceInfo& device) {
    GstElement* e = gst_element_factory_make(category == DeviceCategory::Speaker ? "pulsesink" : "pulsesrc", nullptr);
    if (e && !device.displayName.empty()) g_object_set(e, "device", device.displayName.c_str(), nullptr);
    return e;
}
}  // namespace

std::optional<DeviceInfo> DeviceSourceFactory::Find(DeviceCategory category, uint64_t preference) {
    return ChooseDevice(ListDevices(category), preference);
}

GstElement* DeviceSourceFactory::MakeElement(DeviceCategory category, const DeviceInfo& device) {
    EnsureGst();
    if (device.device) return gst_device_create_element(device.device.get(), nullptr);
    if (category == DeviceCategory::Camera) {
        if (device.displayName != kTestCameraKey || !TestCameraWanted()) return nullptr;
        // A moving picture, live like a camera, so a peer can tell frames apart.
        GstElement* e = gst_element_factory_make("videotestsrc", nullptr);
        if (e) {
            g_object_set(e, "is-live", TRUE, nullptr);
            gst_util_set_object_arg(G_OBJECT(e), "pattern", "ball");
        }
        return e;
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
    case DeviceCategory::Speaker: {
        auto real = ChooseDevice(ListDevices(category), preference);
        if (real) return real;
        return DeviceInfo {DeviceKind::AudioRenderer, "Default", "", nullptr};
    }
    }
    return std::nullopt;
}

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
        if (e) g_object_set(e, "is-live", TRUE, "wave", 0 /* sine */, "freq", toneHz, "volume", toneVolume, nullptr);
        return e;
    case DeviceCategory::Speaker: return PulseElement(category, device);
    }
    return nullptr;
}

ISourceFactory& Sources() {
    static DeviceSourceFactory real;
    ISourceFactory* f = g_sources.load();
    return f ? *f : real;
}

void SetSources(ISourceFactory* factory) { g_sources.store(factory); }

}  // namespace media::devices

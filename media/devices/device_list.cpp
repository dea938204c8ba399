/*
 * Lists cameras, microphones and speakers through a GStreamer device monitor and renders them as
 * HTML options with one preselected. ListDevices fills each DeviceInfo: ClassifyDevice sets its
 * kind, and DeviceKey supplies displayName, which is an identifying key, while friendlyName is the
 * text people read. A preference is the checksum of that key, as made by DevicePreference.
 * ChooseDevice compares it with the devices present, and BuildDeviceOptionList marks the resulting
 * device as selected. Unusable devices stay in the list, and both of these functions skip them.
 */
#include "media/devices/device_list.h"

#include <cstdlib>

#include "media/devices/gst_setup.h"
#include "model/crowd_html.h"
#include "util/crc32.h"

namespace media::devices {

namespace {

const char* MonitorClass(DeviceCategory c) {
    switch (c) {
    case DeviceCategory::Camera: return "Video/Source";
    case DeviceCategory::Microphone: return "Audio/Source";
    case DeviceCategory::Speaker: return "Audio/Sink";
    }
    return "";
}

// The string found belongs to the property structure, so it is copied before the structure is
// freed. A device without properties, or a field that is missing or not a string, gives an empty
// text.
std::string PropertyText(GstDevice* device, const char* name) {
    std::string out;
    GstStructure* props = gst_device_get_properties(device);
    if (!props) return out;
    if (const gchar* v = gst_structure_get_string(props, name)) out = v;
    gst_structure_free(props);
    return out;
}

// A missing or non-boolean field leaves v untouched, so it reads as false.
bool PropertyFlag(GstDevice* device, const char* name) {
    gboolean v = FALSE;
    GstStructure* props = gst_device_get_properties(device);
    if (!props) return false;
    gst_structure_get_boolean(props, name, &v);
    gst_structure_free(props);
    return v;
}

std::string ObjectText(GstDevice* device, const char* name) {
    // Device classes differ by provider; asking GObject for a property the class lacks would log a
    // warning.
    if (!g_object_class_find_property(G_OBJECT_GET_CLASS(device), name)) return {};
    gchar* v = nullptr;
    g_object_get(device, name, &v, nullptr);
    std::string out = v ? v : "";
    g_free(v);
    return out;
}

// One raw format among the caps is enough; a camera that offers only compressed formats such as
// image/jpeg yields false.
bool HasRawVideo(GstDevice* device) {
    GstCaps* caps = gst_device_get_caps(device);
    if (!caps) return false;
    bool raw = false;
    for (guint i = 0; i < gst_caps_get_size(caps) && !raw; ++i)
        raw = gst_structure_has_name(gst_caps_get_structure(caps, i), "video/x-raw");
    gst_caps_unref(caps);
    return raw;
}

// Tries the texts from last to first and removes one occurrence of the first that matches, then
// stops. With the texts "USB " and " Mono", "USB Mic Mono" becomes "USB Mic".
std::string CutFirstRemoveText(std::string name, const std::vector<std::string>& removeTexts) {
    for (auto it = removeTexts.rbegin(); it != removeTexts.rend(); ++it) {
        // An empty text would be found at position 0 and end the search with nothing removed.
        if (it->empty()) continue;
        const size_t at = name.find(*it);
        if (at != std::string::npos) {
            name.erase(at, it->size());
            break;
        }
    }
    return name;
}

// The value carries the key and the label the shortened name. Cutting comes before escaping, so
// the texts are matched against the plain name.
std::string Option(const DeviceInfo& d, bool selected, const std::vector<std::string>& removeTexts) {
    return "<option value=\"" + model::EscapeHtmlText(d.displayName) + "\"" +
           (selected ? " selected=\"selected\">" : ">") +
           model::EscapeHtmlText(CutFirstRemoveText(d.friendlyName, removeTexts)) + "</option>";
}

}  // namespace

bool TestCameraWanted() {
    // Any non-empty value counts, even "0".
    const char* v = std::getenv(kTestCameraVariable);
    return v && *v;
}

// The whole key counts: keys of one card differ only in their tails.
uint64_t DevicePreference(const std::string& displayName) { return util::Crc32(displayName.size(), displayName.data()); }

std::string BuildDeviceOptionList(const std::vector<DeviceInfo>& devices, uint64_t preference,
                                  const std::vector<std::string>& removeTexts) {
    std::vector<const DeviceInfo*> shown;
    for (const auto& d : devices)
        if (d.kind != DeviceKind::Unusable) shown.push_back(&d);
    if (shown.empty()) return std::string("<option value=\"\" selected=\"selected\">") + kNoDeviceText + "</option>";
    size_t chosen = 0;
    // The pick is a copy, so its place among the shown devices is found again by key; if two share
    // a key, the first is selected.
    if (auto pick = ChooseDevice(devices, preference))
        for (size_t i = 0; i < shown.size(); ++i)
            if (shown[i]->displayName == pick->displayName) {
                chosen = i;
                break;
            }
    std::string out;
    for (size_t i = 0; i < shown.size(); ++i) out += Option(*shown[i], i == chosen, removeTexts);
    return out;
}

// A matching preference wins, then the first default device, then the first usable one; 0 means no
// preference. With A, B (default) and a preference for an absent C, B is returned.
std::optional<DeviceInfo> ChooseDevice(const std::vector<DeviceInfo>& devices, uint64_t preference) {
    const DeviceInfo* first = nullptr;
    const DeviceInfo* fallback = nullptr;
    for (const auto& d : devices) {
        if (d.kind == DeviceKind::Unusable) continue;
        if (preference != 0 && DevicePreference(d.displayName) == preference) return d;
        if (!first) first = &d;
        if (d.isDefault && !fallback) fallback = &d;
    }
    if (!fallback) fallback = first;
    if (fallback) return *fallback;
    return std::nullopt;
}

// The first non-empty source wins, so reordering them changes keys and earlier preferences stop
// matching. The last resort is the display name, which identical devices may share.
std::string DeviceKey(GstDevice* device) {
    // The sound server's own name survives restarts; a camera's bus path
    // survives replugging into the same port, unlike /dev/videoN.
    std::string key = ObjectText(device, "internal-name");
    if (key.empty()) key = PropertyText(device, "device.bus_path");
    if (key.empty()) key = PropertyText(device, "api.v4l2.cap.bus_info");
    if (key.empty()) key = PropertyText(device, "api.v4l2.path");
    if (key.empty()) key = PropertyText(device, "device.path");
    if (key.empty()) {
        gchar* name = gst_device_get_display_name(device);
        key = name ? name : "";
        g_free(name);
    }
    return key;
}

DeviceKind ClassifyDevice(GstDevice* device, DeviceCategory category) {
    switch (category) {
    case DeviceCategory::Camera: return HasRawVideo(device) ? DeviceKind::Video : DeviceKind::Unusable;
    case DeviceCategory::Microphone:
        // A sink's monitor records what the machine plays: never a microphone.
        return PropertyText(device, "device.class") == "monitor" ? DeviceKind::Unusable : DeviceKind::AudioInput;
    case DeviceCategory::Speaker: return DeviceKind::AudioRenderer;
    }
    return DeviceKind::Unusable;
}

std::vector<DeviceInfo> ListDevices(DeviceCategory category) {
    EnsureGst();
    std::vector<DeviceInfo> out;
    GstRef<GstDeviceMonitor> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), MonitorClass(category), nullptr);
    // Only a started monitor asks the sound server which devices are its
    // defaults; a bare probe lists every device as not the default.
    const bool started = gst_device_monitor_start(monitor.get());
    // The list holds its own reference to each device, so the devices outlive stopping the
    // monitor.
    GList* list = gst_device_monitor_get_devices(monitor.get());
    if (started) gst_device_monitor_stop(monitor.get());
    for (GList* l = list; l; l = l->next) {
        auto* dev = GST_DEVICE(l->data);
        DeviceInfo info;
        info.kind = ClassifyDevice(dev, category);
        gchar* name = gst_device_get_display_name(dev);
        info.friendlyName = name ? name : "";
        g_free(name);
        info.displayName = DeviceKey(dev);
        info.isDefault = PropertyFlag(dev, "is-default");
        // A monitor is no microphone, unless the user made it the sound
        // server's default source: then it is what they want to be heard.
        if (category == DeviceCategory::Microphone && info.isDefault && info.kind == DeviceKind::Unusable &&
            PropertyText(dev, "device.class") == "monitor")
            info.kind = DeviceKind::AudioInput;
        // Takes a separate reference, because the list's own are dropped below; copies of the
        // DeviceInfo share it and the last one releases it.
        info.device = std::shared_ptr<GstDevice>(GST_DEVICE(gst_object_ref(dev)), [](GstDevice* d) { gst_object_unref(d); });
        out.push_back(std::move(info));
    }
    g_list_free_full(list, gst_object_unref);
    // This entry has no GstDevice behind it, so users of a camera entry must expect a null device.
    if (category == DeviceCategory::Camera && TestCameraWanted())
        out.push_back(DeviceInfo {DeviceKind::Video, kTestCameraName, kTestCameraKey, nullptr});
    SealInheritableDescriptors();
    return out;
}

}  // namespace media::devices

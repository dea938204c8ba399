/*
 * Checks how a list of devices is turned into HTML options and how one device is picked from it.
 * The first two tests feed hand-made lists to the option builder and the chooser, so they need no
 * sound server. The later ones take the list from the real monitor, pass it through the same
 * option builder and let the real factory look a device up. A stored choice is a number derived
 * from the device's key, and zero stands for no choice.
 */
#include <gtest/gtest.h>

#include "devices_test_support.h"
#include "media/devices/device_list.h"
#include "media/devices/source_factory.h"

using namespace media::devices;

namespace {

// The key goes into the third member, which the tests read back as displayName; the text shown to
// the user is friendlyName. By default a device is a usable speaker that is not the server's
// default.
DeviceInfo Dev(const std::string& name, const std::string& key, DeviceKind kind = DeviceKind::AudioRenderer,
              bool isDefault = false) {
    return DeviceInfo {kind, name, key, nullptr, isDefault};
}

// Each row compares the whole string, so the order of the options, the escaping and the single
// selected attribute are all pinned down.
TEST(DeviceOptionList, BuildsEscapedOptionsWithTheChoiceSelected) {
    const std::vector<DeviceInfo> two = {Dev("Built-in", "alsa_output.pci"), Dev("USB Headset", "alsa_output.usb")};
    struct Case {
        const char* what;
        // Order matters here: with neither a matching preference nor a default, the first usable
        // entry is selected.
        std::vector<DeviceInfo> devices;
        // Zero means no choice. A number that matches no key, such as 12345, is treated the same
        // way.
        uint64_t preference;
        // Texts to cut from the shown name, tried from the last to the first, stopping at the
        // first hit. With "A:" and "B:", the name "A: B: Out" loses only "B:", which leaves both
        // blanks around it: "A:  Out".
        std::vector<std::string> remove;
        std::string expected;
    } cases[] = {
        {"the preferred device is selected", two, DevicePreference("alsa_output.usb"), {},
         "<option value=\"alsa_output.pci\">Built-in</option>"
         "<option value=\"alsa_output.usb\" selected=\"selected\">USB Headset</option>"},
        {"no preference and no default selects the first", two, 0, {},
         "<option value=\"alsa_output.pci\" selected=\"selected\">Built-in</option>"
         "<option value=\"alsa_output.usb\">USB Headset</option>"},
        {"a preference nobody has selects the first", two, 12345, {},
         "<option value=\"alsa_output.pci\" selected=\"selected\">Built-in</option>"
         "<option value=\"alsa_output.usb\">USB Headset</option>"},
        {"no preference selects the server's default, not the first listed",
         {Dev("Built-in", "alsa_output.pci"), Dev("USB Headset", "alsa_output.usb", DeviceKind::AudioRenderer, true)}, 0,
         {},
         "<option value=\"alsa_output.pci\">Built-in</option>"
         "<option value=\"alsa_output.usb\" selected=\"selected\">USB Headset</option>"},
        {"a kept choice wins over the default",
         {Dev("Built-in", "alsa_output.pci"), Dev("USB Headset", "alsa_output.usb", DeviceKind::AudioRenderer, true)},
         DevicePreference("alsa_output.pci"), {},
         "<option value=\"alsa_output.pci\" selected=\"selected\">Built-in</option>"
         "<option value=\"alsa_output.usb\">USB Headset</option>"},
        {"markup in name and key is shown as text",
         {Dev("<img src=x onerror=\"fnExit()\">&Co's", "k\"><script>alert(1)</script>")}, 0, {},
         "<option value=\"k&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;\" selected=\"selected\">"
         "&lt;img src=x onerror=&quot;fnExit()&quot;&gt;&amp;Co&#39;s</option>"},
        {"the remove text is cut, the blank after it kept", {Dev("DirectSound: Speakers", "ds")}, 0, {"DirectSound:"},
         "<option value=\"ds\" selected=\"selected\"> Speakers</option>"},
        {"only the first remove text found (from the last) is cut", {Dev("A: B: Out", "k")}, 0, {"A:", "B:"},
         "<option value=\"k\" selected=\"selected\">A:  Out</option>"},
        {"unusable devices are not offered",
         {Dev("Monitor of Out", "out.monitor", DeviceKind::Unusable), Dev("Mic", "mic", DeviceKind::AudioInput)}, 0, {},
         "<option value=\"mic\" selected=\"selected\">Mic</option>"},
        {"no device gives the one none option", {}, 0, {},
         std::string("<option value=\"\" selected=\"selected\">") + kNoDeviceText + "</option>"},
    };
    for (const auto& c : cases) EXPECT_EQ(BuildDeviceOptionList(c.devices, c.preference, c.remove), c.expected) << c.what;
}

TEST(DeviceOptionList, ChoiceKeptByKeyAndUnusableNeverChosen) {
    // The unusable device stands first, so a chooser that merely took the head of the list would
    // fail here.
    const std::vector<DeviceInfo> devs = {Dev("Monitor", "m", DeviceKind::Unusable), Dev("A", "a"), Dev("B", "b")};
    EXPECT_EQ(ChooseDevice(devs, DevicePreference("b"))->displayName, "b");
    EXPECT_EQ(ChooseDevice(devs, 0)->displayName, "a");
    // The preference does match the key "m", but that device is unusable, so the choice falls
    // through to the first usable one.
    EXPECT_EQ(ChooseDevice(devs, DevicePreference("m"))->displayName, "a");
    // With nothing usable the result is an empty optional, so callers must test it before
    // dereferencing.
    EXPECT_FALSE(ChooseDevice({Dev("Monitor", "m", DeviceKind::Unusable)}, 0).has_value());
    // Without a choice (or with one that is gone) the server's default.
    const std::vector<DeviceInfo> withDefault = {Dev("A", "a"), Dev("B", "b", DeviceKind::AudioRenderer, true)};
    EXPECT_EQ(ChooseDevice(withDefault, 0)->displayName, "b");
    EXPECT_EQ(ChooseDevice(withDefault, DevicePreference("gone"))->displayName, "b");
    EXPECT_EQ(ChooseDevice(withDefault, DevicePreference("a"))->displayName, "a");
    // A default monitor is no microphone.
    EXPECT_EQ(ChooseDevice({Dev("Monitor", "m", DeviceKind::Unusable, true), Dev("A", "a")}, 0)->displayName, "a");
    // The preference is the CRC-32 of the key by the text rule, as stored.
    EXPECT_EQ(DevicePreference("test_spk"), 0x25D412FAu);  // zlib.crc32(b"test_spk")
    // Keys of one card differ only at their ends; both are told apart.
    EXPECT_NE(DevicePreference("alsa_output.pci"), DevicePreference("alsa_output.usb"));
}

// The real device monitor against the private sound server: its null sink
// and source are listed, the sink's monitor is not offered as a microphone,
// a device whose description carries markup reaches the list as text, and
// this machine's missing camera gives the none option.
TEST(DeviceMonitor, ListsTheSoundServersDevicesEscaped) {
    NEED_PRIVATE_PULSE();
    // The single quotes keep the shell from interpreting the markup. The description ends in
    // "&amp" without a semicolon, so correct escaping has to yield "&amp;amp"; text that already
    // looks like an entity must not slip through unchanged.
    devtest::Pulse().Run(
        "pactl load-module module-null-sink sink_name=evil "
        "'sink_properties=device.description=\"<b>Bold</b>&amp\"' >/dev/null");

    // Listed only after the extra sink is loaded, since each list is a snapshot held in a vector.
    const auto speakers = ListDevices(DeviceCategory::Speaker);
    const auto mics = ListDevices(DeviceCategory::Microphone);
    // The first entry with the key decides. A missing device gives false even when Unusable is
    // asked for, so the monitor check below also proves that the monitor is listed.
    auto has = [](const std::vector<DeviceInfo>& v, const std::string& key, DeviceKind kind) {
        for (const auto& d : v)
            if (d.displayName == key) return d.kind == kind;
        return false;
    };
    EXPECT_TRUE(has(speakers, "test_spk", DeviceKind::AudioRenderer));
    EXPECT_TRUE(has(speakers, "evil", DeviceKind::AudioRenderer));
    EXPECT_TRUE(has(mics, "test_mic", DeviceKind::AudioInput));
    EXPECT_TRUE(has(mics, "test_spk.monitor", DeviceKind::Unusable));

    // Preferring "evil" makes the selected attribute certain, whichever order the monitor lists
    // the sinks in.
    const std::string list = BuildDeviceOptionList(speakers, DevicePreference("evil"), {});
    EXPECT_NE(list.find("<option value=\"evil\" selected=\"selected\">&lt;b&gt;Bold&lt;/b&gt;&amp;amp</option>"),
              std::string::npos)
        << list;
    // The search above would still succeed if a raw copy of the name stood elsewhere in the list.
    EXPECT_EQ(list.find("<b>"), std::string::npos);
    EXPECT_EQ(BuildDeviceOptionList(mics, 0, {}).find("monitor"), std::string::npos);

    // The real factory chooses the kept speaker and makes its sink.
    DeviceSourceFactory real;
    auto spk = real.Find(DeviceCategory::Speaker, DevicePreference("test_spk"));
    ASSERT_TRUE(spk.has_value());
    EXPECT_EQ(spk->displayName, "test_spk");
    GstElement* sink = real.MakeElement(DeviceCategory::Speaker, *spk);
    ASSERT_NE(sink, nullptr);
    // The element was never added to a pipeline, so the test must release it: sinking takes over a
    // floating reference, and the unref then drops it.
    gst_object_unref(gst_object_ref_sink(sink));
}

TEST(DeviceMonitor, NoCameraGivesTheNoneOptionAndNoDevice) {
    unsetenv(kTestCameraVariable);
    const auto cams = ListDevices(DeviceCategory::Camera);
    // Only a usable camera skips the test; unusable entries may stay, as they are not offered and
    // the none option must still appear.
    for (const auto& c : cams)
        if (c.kind == DeviceKind::Video) GTEST_SKIP() << "this machine has a camera: " << c.friendlyName;
    EXPECT_EQ(BuildDeviceOptionList(cams, 0, {}),
              std::string("<option value=\"\" selected=\"selected\">") + kNoDeviceText + "</option>");
    DeviceSourceFactory real;
    EXPECT_FALSE(real.Find(DeviceCategory::Camera, 0).has_value());
}

}  // namespace

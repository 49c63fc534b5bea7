// kavlin-devices' list: discovery order, the default flag and the JSON text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "devices/device_list.h"
#include "platform/scripted/scripted_audio_capture.h"

namespace kavlin::devices {
namespace {

// Checks the way from discovered microphones to JSON text: listDevices combines the discovery
// result with the default device, and encodeDevices writes the list or gives no value when it
// cannot. The table compares exact text, so spacing and key order are tested too. The other tests
// call encodeDevices directly with names that are hard to encode.
struct Case {
    const char* name;
    std::vector<CaptureDevice> discovered;
    std::optional<CaptureDevice> defaultDevice;
    const char* expected;
};

TEST(DeviceList, EncodesEveryMicrophoneInDiscoveryOrderWithTheDefaultMarked) {
    const CaptureDevice built{"alsa_input.pci", "Built-in Audio"};
    const CaptureDevice usb{"alsa_input.usb", "USB Microphone"};
    const Case cases[] = {
        {"none", {}, std::nullopt, "[]"},
        {"no default",
         {built, usb},
         std::nullopt,
         R"([{"id":"alsa_input.pci","name":"Built-in Audio","isDefault":false},)"
         R"({"id":"alsa_input.usb","name":"USB Microphone","isDefault":false}])"},
        {"second is default",
         {built, usb},
         usb,
         R"([{"id":"alsa_input.pci","name":"Built-in Audio","isDefault":false},)"
         R"({"id":"alsa_input.usb","name":"USB Microphone","isDefault":true}])"},
        {"default not discovered",
         {built},
         CaptureDevice{"gone", "Gone"},
         R"([{"id":"alsa_input.pci","name":"Built-in Audio","isDefault":false}])"},
        {"identifiers compared exactly",
         {CaptureDevice{"Mic", "a"}, CaptureDevice{"mic", "b"}},
         CaptureDevice{"mic", "other name"},
         R"([{"id":"Mic","name":"a","isDefault":false},{"id":"mic","name":"b","isDefault":true}])"},
    };
    // The default is matched by identifier alone: "mic" marks the second device, which keeps its
    // own name "b", and not "Mic". A default that was not discovered marks nothing and is not
    // added.
    for (const Case& c : cases) {
        scripted::ScriptedAudioCaptureDevices capture;
        capture.discovered = c.discovered;
        capture.defaultMicrophone = c.defaultDevice;
        // The keys run id, name, isDefault, whereas a plain nlohmann::json object would sort
        // isDefault before name. An empty optional equals no text, so a failed encoding fails the
        // row.
        EXPECT_EQ(encodeDevices(listDevices(capture)), c.expected) << c.name;
    }
}

TEST(DeviceList, NamesWithQuotesAndNonAsciiCharactersAreValidJson) {
    const std::string name = "Room mic \"A\" \\ – é 🎙";
    std::optional<std::string> json = encodeDevices({Device{"room\"mic", name, true}});
    // Dereferencing an empty optional is undefined, so the test must stop here if encoding failed.
    ASSERT_TRUE(json);
    // Parsing the text back checks the content while leaving open how the characters are escaped.
    nlohmann::json parsed = nlohmann::json::parse(*json);
    EXPECT_EQ(parsed[0]["id"], "room\"mic");
    EXPECT_EQ(parsed[0]["name"], name);
    EXPECT_EQ(parsed[0]["isDefault"], true);
}

TEST(DeviceList, ANameThatIsNotUtf8IsRefusedRatherThanWrittenBroken) {
    // The byte FF never occurs in UTF-8. Here the result is no value at all, unlike resultLine,
    // which substitutes a replacement character.
    EXPECT_FALSE(encodeDevices({Device{"mic", std::string("bad \xff name"), false}}));
}

}  // namespace
}  // namespace kavlin::devices

// Which files of a working folder count as a recording's audio still outside
// its vault folder: what holds a recording back from the Dorv.
#include "sync/whole_recording.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace morquel {
namespace {

TEST(AudioOutsideVault, OnlyTrackAudioTheManifestHasNotStoredCounts) {
    test::TempDir dir("morquel-outside");
    const auto working = dir / "1700000000030";
    const std::string audio(200, 'a');
    test::write_text(working / "system.wav", audio);               // done in the vault: a plain copy beside it
    test::write_text(working / "mic.wav", audio);                  // planned, not yet encrypted
    test::write_text(working / "extra.wav", audio);                // a track the manifest does not know
    test::write_text(working / "leeg.wav", std::string(44, 'h'));  // a header and nothing else
    test::write_text(working / "mic (kopie).wav", audio);          // no track name a manifest can hold
    test::write_text(working / "HARD.WAV", audio);                 // not a track file
    test::write_text(working / "meta.json", "{}");
    std::filesystem::create_directories(working / "map.wav");

    Manifest m;
    m.tracks = {{"system", "system.wav.age", true, false}, {"mic", "mic.wav.age", false, true}};
    auto outside = audio_outside_vault(working, m);
    ASSERT_TRUE(outside.ok()) << outside.error().full();
    EXPECT_EQ(*outside, (std::vector<std::string>{"extra.wav", "mic.wav"}));

    auto none = audio_outside_vault(dir / "weg", m);
    ASSERT_TRUE(none.ok());
    EXPECT_TRUE(none->empty());
    test::write_text(dir / "bestand", "geen map");
    EXPECT_FALSE(audio_outside_vault(dir / "bestand", m).ok());
}

}  // namespace
}  // namespace morquel

// Records of the store: JSON forms, strict reading, manifest files.
#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>

#include "lib/base/files.hpp"
#include "lib/base/log.hpp"
#include "support/temp_dir.hpp"
#include "sync/manifest.hpp"
#include "sync/recording_id.hpp"

namespace morquel {
namespace {

using test::read_text;
using test::TempDir;
using test::write_text;

// Pins down the records that describe a recording on disk: the JSON text of the meta and the
// manifest, which documents are refused, which recording ids are accepted, and how the files are
// replaced and removed. The JSON tests work on text in memory, and sample_manifest() gives them
// and the file tests one value with nearly every field away from its default, so a field that is
// dropped or swapped shows up as a difference. The file tests each work in a temporary folder of
// their own. They follow a manifest from the write through a temporary file to the read that may
// fall back on that file, and end with the order in which a folder's entries are deleted.
Manifest sample_manifest() {
    Manifest m;
    m.local_id = "1765791234567";
    m.meta.ctype = "intake";
    m.meta.goal = "kennismaking";
    m.meta.consent = true;
    // Set to false rather than left unset: an unset capture_system has no key in the JSON at all,
    // so only a set value shows that false is written and read back.
    m.meta.capture_system = false;
    m.duration_sec = 95.0;
    m.started_at = "1765791234567";
    // The two tracks have opposite values for uploaded and gepland, so mixing up these flags, or
    // the tracks, changes the text.
    m.tracks = {{"mic", "mic.wav.age", true, false}, {"system", "system.wav.age", false, true}};
    m.conversation_id = 42;
    m.bezig = true;
    m.overgeslagen_sporen = {"system"};
    m.dorv_fingerprint = "ab12";
    // A negative number, so the round trip also shows that the id is kept as a signed value.
    m.resample_cid = -7;
    return m;
}

TEST(RecordingMetaJson, WrittenFormAndDefaults) {
    RecordingMeta m;
    // Of the unset fields only capture_system is left out; goal, participants and title are
    // written as null.
    EXPECT_EQ(to_compact(recording_meta_to_json(m)),
              R"({"ctype":"vrij","goal":null,"participants":null,"consent":false,"title":null})");
    m.capture_system = true;
    m.title = "Gesprek met ë";
    EXPECT_EQ(to_compact(recording_meta_to_json(m)),
              "{\"ctype\":\"vrij\",\"goal\":null,\"participants\":null,\"consent\":false,"
              "\"title\":\"Gesprek met \xC3\xAB\",\"capture_system\":true}");

    auto empty = recording_meta_from_json(Json::object());
    ASSERT_TRUE(empty.ok());
    // No key of the meta is required: an empty object gives the same value as a fresh
    // RecordingMeta.
    EXPECT_EQ(*empty, RecordingMeta{});

    // A null reads the same as a missing key, and writing the value again drops the key. Text with
    // such a null therefore does not come back unchanged.
    auto with_null = recording_meta_from_json(*parse_json(R"({"capture_system":null})"));
    ASSERT_TRUE(with_null.ok());
    EXPECT_FALSE(with_null->capture_system.has_value());
    EXPECT_EQ(recording_meta_to_json(*with_null).count("capture_system"), 0u);
}

TEST(OpnameMetaJson, CompactRoundTripAndRequiredKeys) {
    OpnameMeta m{RecordingMeta{}, "1765791234567"};
    m.meta.participants = "A, B";
    auto text = to_compact(opname_meta_to_json(m));
    // rfind with position 0 only matches at the start, so this says that meta is the first key.
    // The next check finds started_at directly after the meta's closing brace, as the last key.
    EXPECT_EQ(text.rfind("{\"meta\":{\"ctype\"", 0), 0u) << text;
    EXPECT_NE(text.find("},\"started_at\":\"1765791234567\"}"), std::string::npos) << text;
    auto back = parse_opname_meta(text);
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(*back, m);

    // Unlike the keys inside the meta, both outer keys must be there with the right type: in turn
    // started_at is missing, meta is missing, meta is null, and started_at is a number.
    for (const char* bad : {R"({"meta":{}})", R"({"started_at":"1"})", R"({"meta":null,"started_at":"1"})",
                            R"({"meta":{},"started_at":1})"})
        EXPECT_FALSE(parse_opname_meta(bad).ok()) << bad;
}

TEST(ManifestJson, PrettyFormKeyOrderAndFloats) {
    auto text = manifest_to_text(sample_manifest());
    // Compared byte for byte, so indentation, key order, the null for an unset geblokkeerd and the
    // decimal in 95.0 are all part of the file's form. A new field needs its place here as well.
    const char* expected = R"({
  "local_id": "1765791234567",
  "meta": {
    "ctype": "intake",
    "goal": "kennismaking",
    "participants": null,
    "consent": true,
    "title": null,
    "capture_system": false
  },
  "duration_sec": 95.0,
  "started_at": "1765791234567",
  "tracks": [
    {
      "name": "mic",
      "file": "mic.wav.age",
      "uploaded": true,
      "gepland": false
    },
    {
      "name": "system",
      "file": "system.wav.age",
      "uploaded": false,
      "gepland": true
    }
  ],
  "conversation_id": 42,
  "geblokkeerd": null,
  "bezig": true,
  "overgeslagen_sporen": [
    "system"
  ],
  "afgerond": false,
  "dorv_fingerprint": "ab12",
  "wacht_op_bevestiging": false,
  "resample_cid": -7
})";
    EXPECT_EQ(text, expected);
    auto back = parse_manifest(text);
    ASSERT_TRUE(back.ok()) << back.error().full();
    // Comparing both the value and the text written from it catches a field that is written but
    // not read, which a comparison of the text alone could miss.
    EXPECT_EQ(*back, sample_manifest());
    EXPECT_EQ(manifest_to_text(*back), text);

    Manifest m = sample_manifest();
    // Empty lists stay in the text as [] on one line; they are not left out or written as null.
    m.tracks.clear();
    m.overgeslagen_sporen.clear();
    auto empty_arrays = manifest_to_text(m);
    EXPECT_NE(empty_arrays.find("\"tracks\": [],"), std::string::npos);
    EXPECT_NE(empty_arrays.find("\"overgeslagen_sporen\": [],"), std::string::npos);

    struct FloatCase {
        double value;
        const char* text;
    };
    // A whole number keeps its decimal, and 1.0 / 3 is written with the 16 digits that read back
    // as the same double. Infinity and NaN have no JSON form and become null.
    for (auto c : {FloatCase{95.0, "95.0"}, FloatCase{0.1, "0.1"}, FloatCase{1.0 / 3, "0.3333333333333333"},
                   FloatCase{12345.5, "12345.5"}, FloatCase{0.0, "0.0"},
                   FloatCase{std::numeric_limits<double>::infinity(), "null"}, FloatCase{std::nan(""), "null"}}) {
        m.duration_sec = c.value;
        auto t = to_compact(manifest_to_json(m));
        // The colon before and the comma after the number make this match the whole value: 0.12
        // would not pass for 0.1.
        EXPECT_NE(t.find(std::string("\"duration_sec\":") + c.text + ","), std::string::npos) << t;
        // The null written for infinity and NaN is refused as a duration when read, so only finite
        // values can make the trip back.
        if (std::isfinite(c.value)) {
            EXPECT_EQ(parse_manifest(t)->duration_sec, c.value);
        }
    }
}

TEST(ManifestJson, OptionalKeysReadAsDefaults) {
    auto m = parse_manifest(
        R"({"local_id":"17","meta":{},"duration_sec":3,"started_at":"17","tracks":[{"name":"mic","file":"mic.wav.age"}],"unknown":{"x":[1]}})");
    ASSERT_TRUE(m.ok()) << m.error().full();
    // The document says 3, without a decimal: a whole number is accepted for the duration,
    // although the writer would put 3.0. The unknown key with its nested content does no harm.
    EXPECT_EQ(m->duration_sec, 3.0);
    EXPECT_EQ(m->meta.ctype, "vrij");
    EXPECT_FALSE(m->conversation_id);
    EXPECT_FALSE(m->geblokkeerd);
    EXPECT_FALSE(m->bezig);
    EXPECT_TRUE(m->overgeslagen_sporen.empty());
    EXPECT_FALSE(m->afgerond);
    EXPECT_FALSE(m->dorv_fingerprint);
    EXPECT_FALSE(m->wacht_op_bevestiging);
    EXPECT_FALSE(m->resample_cid);
    // Fatal, because the next lines index the first track.
    ASSERT_EQ(m->tracks.size(), 1u);
    EXPECT_FALSE(m->tracks[0].uploaded);
    EXPECT_FALSE(m->tracks[0].gepland);
}

TEST(ManifestJson, RefusesBadDocuments) {
    // An open object that ends in a comma. Each case adds the remaining keys and the closing
    // brace, and leaves one thing wrong; cases whose fault lies in these first keys spell them out
    // themselves.
    const std::string head = R"({"local_id":"17","meta":{},"started_at":"17",)";
    const std::string mic = R"("tracks":[{"name":"mic","file":"mic.wav.age"}])";
    struct Case {
        const char* why;
        std::string text;
    };
    // The two large ids test the edge of a signed 64-bit number: 9223372036854775808 is one more
    // than its maximum, and 18446744073709551615 fits only an unsigned one. Neither may wrap round
    // to another id. The duplicate keys must be refused too, rather than one of the two values
    // being picked.
    const Case cases[] = {
        {"no duration", head + mic + "}"},
        {"null duration", head + R"("duration_sec":null,)" + mic + "}"},
        {"text duration", head + R"("duration_sec":"3",)" + mic + "}"},
        {"duplicate key", head + R"("duration_sec":1,"duration_sec":2,)" + mic + "}"},
        {"duplicate nested key",
         R"({"local_id":"17","meta":{"consent":true,"consent":false},"duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"trailing text", head + R"("duration_sec":1,)" + mic + "} x"},
        {"second document", head + R"("duration_sec":1,)" + mic + "}{}"},
        {"conversation id too large", head + R"("duration_sec":1,"conversation_id":9223372036854775808,)" + mic + "}"},
        {"conversation id float", head + R"("duration_sec":1,"conversation_id":1.5,)" + mic + "}"},
        {"resample_cid too large", head + R"("duration_sec":1,"resample_cid":18446744073709551615,)" + mic + "}"},
        {"bezig null", head + R"("duration_sec":1,"bezig":null,)" + mic + "}"},
        {"bezig text", head + R"("duration_sec":1,"bezig":"ja",)" + mic + "}"},
        {"tracks missing", head + R"("duration_sec":1})"},
        {"tracks object", head + R"("duration_sec":1,"tracks":{}})"},
        {"meta missing", R"({"local_id":"17","duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"consent text", R"({"local_id":"17","meta":{"consent":"ja"},"duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"started_at number", R"({"local_id":"17","meta":{},"duration_sec":1,"started_at":17,)" + mic + "}"},
        {"not an object", "[]"},
        // Manifest fields that become paths in the vault folder.
        {"local id with slash", R"({"local_id":"../17","meta":{},"duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"local id with dot", R"({"local_id":"17.1","meta":{},"duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"local id empty", R"({"local_id":"","meta":{},"duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"local id padded", R"({"local_id":" 17","meta":{},"duration_sec":1,"started_at":"17",)" + mic + "}"},
        {"track name path", head + R"("duration_sec":1,"tracks":[{"name":"../mic","file":"../mic.wav.age"}]})"},
        {"track name empty", head + R"("duration_sec":1,"tracks":[{"name":"","file":".wav.age"}]})"},
        {"track file other name", head + R"("duration_sec":1,"tracks":[{"name":"mic","file":"system.wav.age"}]})"},
        {"track file absolute", head + R"("duration_sec":1,"tracks":[{"name":"mic","file":"/etc/passwd"}]})"},
        {"track without file", head + R"("duration_sec":1,"tracks":[{"name":"mic"}]})"},
    };
    for (const auto& c : cases) EXPECT_FALSE(parse_manifest(c.text).ok()) << c.why << ": " << c.text;

    // The same documents with the fault taken out do read (so each case above
    // fails for its own reason).
    EXPECT_TRUE(parse_manifest(
                    head +
                    R"("duration_sec":1,"conversation_id":9223372036854775807,"resample_cid":-9223372036854775808,)" +
                    mic + "}")
                    .ok());
    // Digits, an underscore and a hyphen are allowed in a track name, as long as the file is
    // exactly that name followed by .wav.age.
    EXPECT_TRUE(
        parse_manifest(head + R"("duration_sec":1,"tracks":[{"name":"spoor_2-b","file":"spoor_2-b.wav.age"}]})").ok());
}

TEST(RecordingId, TrimsAndRefuses) {
    // The input is a std::string and not a C string because one case has a zero byte inside, which
    // a C string would end at.
    struct Case {
        std::string in;
        const char* want;
    };  // want nullptr: refused
    // Trimming covers Unicode spaces too: here a no-break space, an ideographic space and a line
    // separator. What remains must be letters, digits, underscores or hyphens. The literals are
    // split after the byte escapes because a hex escape takes in every hex digit that follows, so
    // the "ab" and "17" would become part of it.
    const Case cases[] = {
        {"1765791234567", "1765791234567"},
        {"  17 \t\n", "17"},
        {"\xC2\xA0"
         "ab_C-9"
         "\xE3\x80\x80",
         "ab_C-9"},
        {"\xE2\x80\xA8"
         "17",
         "17"},
        {"", nullptr},
        {" \t ", nullptr},
        {"\xC2\xA0", nullptr},
        {"a/b", nullptr},
        {"..", nullptr},
        {"17.5", nullptr},
        {"1 7", nullptr},
        {"\xC3\xAB", nullptr},
        {std::string("17\0", 3), nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        auto r = check_recording_id(c.in);
        if (c.want) {
            ASSERT_TRUE(r.ok()) << c.in;
            EXPECT_EQ(*r, c.want);
        } else {
            ASSERT_FALSE(r.ok()) << c.in;
            // One fixed text for every refusal, without the input in it.
            EXPECT_EQ(r.error().full(), "ongeldige opname-id");
        }
    }
}

TEST(ManifestFile, WriteThenReadAndErrors) {
    TempDir dir;
    auto m = sample_manifest();
    ASSERT_TRUE(write_manifest(dir.path(), m).ok());
    EXPECT_EQ(read_text(dir / "manifest.json"), manifest_to_text(m));
    // The manifest is written to this temporary name first and then renamed, so after a good write
    // only the manifest itself is left.
    EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.tmp"));
    auto back = read_manifest(dir.path());
    ASSERT_TRUE(back.ok()) << back.error().full();
    EXPECT_EQ(*back, m);

    auto missing = read_manifest(dir / "nope");
    ASSERT_FALSE(missing.ok());
    // Only the start of the message is fixed; after it comes the detail of the failure. A read
    // names the folder it was given, while a write, checked below, names the manifest file.
    EXPECT_EQ(missing.error().full().rfind("manifest lezen: " + (dir / "nope").string() + ": ", 0), 0u)
        << missing.error().full();

    // The write does not create a missing folder; it fails.
    auto no_folder = write_manifest(dir / "nope", m);
    ASSERT_FALSE(no_folder.ok());
    EXPECT_EQ(
        no_folder.error().full().rfind("manifest schrijven: " + (dir / "nope" / "manifest.json").string() + ": ", 0),
        0u);
}

TEST(ManifestFile, FallsBackToCompleteTemporaryFile) {
    TempDir logs("morquel-log");
    // The log gets a folder of its own, because the warning about the fallback is part of what is
    // checked.
    log::open(logs.path(), "store-test");
    TempDir dir;
    auto m = sample_manifest();

    // Corrupt manifest, complete temporary file: the temporary one is used and stays.
    write_text(dir / "manifest.json", "{\"local_id\":");
    write_text(dir / "manifest.json.tmp", manifest_to_text(m));
    auto r = read_manifest(dir.path());
    ASSERT_TRUE(r.ok()) << r.error().full();
    EXPECT_EQ(*r, m);
    EXPECT_TRUE(std::filesystem::exists(dir / "manifest.json.tmp"));
    // Without the flush the warning might not be in the file yet when it is read.
    log::flush();
    auto logged = read_text(logs / "store-test.log");
    EXPECT_NE(logged.find("[WARN] manifest onleesbaar (manifest parsen: "), std::string::npos) << logged;
    EXPECT_NE(logged.find("); de volledige tmp-versie wordt gebruikt: " + dir.path().string()), std::string::npos)
        << logged;

    // Missing manifest, complete temporary file (a crash between the writes).
    std::filesystem::remove(dir / "manifest.json");
    // The temporary file from the step above is still there, as the fallback did not remove it.
    EXPECT_TRUE(read_manifest(dir.path()).ok());

    // Both corrupt: the first error.
    write_text(dir / "manifest.json", "{}");
    // Cut off halfway, so it is not valid JSON. The manifest beside it is valid JSON but lacks the
    // required keys, and that counts as unreadable as well.
    write_text(dir / "manifest.json.tmp", "{\"local_id\":\"1\"");
    auto both = read_manifest(dir.path());
    ASSERT_FALSE(both.ok());
    EXPECT_EQ(both.error().full().rfind("manifest parsen: ", 0), 0u) << both.error().full();
    log::close();
}

TEST(ManifestFile, FailedRenameKeepsOldContentAndNoTemporaryFile) {
    TempDir dir;
    // A folder where the manifest should be makes the rename fail.
    write_text(dir / "manifest.json" / "inside", "old");
    auto s = write_manifest(dir.path(), sample_manifest());
    ASSERT_FALSE(s.ok());
    // The failed write leaves what stood at the target as it was.
    EXPECT_EQ(read_text(dir / "manifest.json" / "inside"), "old");
    // A complete temporary file left here could later be taken by read_manifest as the fallback,
    // bringing back a manifest whose write was reported as failed.
    EXPECT_FALSE(std::filesystem::exists(dir / "manifest.json.tmp"));

    // The same for a plain file replaced through the atomic write.
    write_text(dir / "target" / "x", "old");
    EXPECT_FALSE(write_file_atomic(dir / "target", "new").ok());
    EXPECT_FALSE(std::filesystem::exists(dir / "target.tmp"));
}

TEST(RecordingMetaFile, WritesCompactMeta) {
    TempDir dir;
    RecordingMeta meta;
    meta.ctype = "evaluatie";
    ASSERT_TRUE(write_recording_meta(dir.path(), meta, "17").ok());
    auto text = read_text(dir / "meta.json");
    // This file is compact, on one line, where the manifest is indented. The started_at is the
    // text passed in, unchanged.
    EXPECT_EQ(
        text,
        R"({"meta":{"ctype":"evaluatie","goal":null,"participants":null,"consent":false,"title":null},"started_at":"17"})");
    auto failed = write_recording_meta(dir / "gone", meta, "17");
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().full().rfind("opname-meta schrijven: " + (dir / "gone" / "meta.json").string() + ": ", 0),
              0u);
}

// Deletions in one folder, in the order the kernel saw them.
std::vector<std::string> deletions_while(const std::filesystem::path& folder, const std::function<void()>& act) {
    // Non-blocking, so the read loop below ends once the queue is empty instead of waiting for
    // ever. The kernel queues an event as the deletion happens, so after act() they are all there
    // to read.
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    EXPECT_GE(fd, 0);
    // The watch covers the folder's direct entries only: a deletion inside a sub-folder is not
    // seen, but the removal of the sub-folder itself is.
    EXPECT_GE(::inotify_add_watch(fd, folder.c_str(), IN_DELETE), 0);
    act();
    std::vector<std::string> names;
    // The events are read in place through a pointer, so the buffer must be aligned for their
    // struct.
    alignas(inotify_event) char buf[8192];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        for (char* p = buf; p < buf + n;) {
            auto* ev = reinterpret_cast<inotify_event*>(p);
            // Removing the watched folder itself makes the kernel send an event without a name;
            // the mask and the length keep it out of the list.
            if ((ev->mask & IN_DELETE) && ev->len) names.emplace_back(ev->name);
            // Records differ in size: len counts the name with its padding of zero bytes, and the
            // next record starts right after it.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    ::close(fd);
    return names;
}

TEST(RemoveFolder, DescriptionGoesLastAndMissingFolderIsFine) {
    TempDir dir;
    auto vault = dir / "17";
    for (auto name : {"manifest.json", "manifest.json.tmp", "mic.wav.age", "system.wav.age"})
        write_text(vault / name, "x");
    // The sub-folder gets a manifest.json of its own, which must not be mistaken for the
    // description of the folder above.
    write_text(vault / "sub" / "manifest.json", "x");
    write_text(vault / "sub" / "a", "x");

    auto order = deletions_while(vault, [&] { ASSERT_TRUE(remove_folder_recursive(vault, "manifest.json").ok()); });
    EXPECT_FALSE(std::filesystem::exists(vault));
    // Fatal, because the ranges below take the first three and the rest of the list.
    ASSERT_EQ(order.size(), 5u);  // four files and the sub-folder
    // Track files and the sub-folder first (in listing order), the description and
    // its temporary file last.
    std::vector<std::string> first(order.begin(), order.begin() + 3);
    // The listing order depends on the file system, so the names are sorted and only the split
    // between the first three and the last two is fixed.
    std::sort(first.begin(), first.end());
    EXPECT_EQ(first, (std::vector<std::string>{"mic.wav.age", "sub", "system.wav.age"}));
    std::vector<std::string> last(order.begin() + 3, order.end());
    std::sort(last.begin(), last.end());
    EXPECT_EQ(last, (std::vector<std::string>{"manifest.json", "manifest.json.tmp"}));

    // Inside the sub-folder the same rule holds.
    write_text(vault / "sub" / "manifest.json", "x");
    write_text(vault / "sub" / "b", "x");
    auto inner =
        deletions_while(vault / "sub", [&] { ASSERT_TRUE(remove_folder_recursive(vault, "manifest.json").ok()); });
    // Here the exact order counts: with one other file, the description must be the second to go.
    EXPECT_EQ(inner, (std::vector<std::string>{"b", "manifest.json"}));

    // A missing folder or file counts as removed, so a removal that was cut short can simply be
    // run again.
    EXPECT_TRUE(remove_folder_recursive(dir / "never-there", "manifest.json").ok());
    EXPECT_TRUE(remove_file_if_exists(dir / "never-there").ok());
}

}  // namespace
}  // namespace morquel

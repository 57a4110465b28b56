// The GStreamer element: what decodebin makes of a module is what
// halvex-play --render makes of it; seeks land on the row asked for; the
// stream is tagged with the song's title and format.
#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "libhalvex/halvex.h"
#include "tests/lib/songs.h"

namespace {

namespace fs = std::filesystem;

struct Scratch {
  fs::path path = fs::temp_directory_path() / ("halvex-gst-" + std::to_string(getpid()));
  Scratch() { fs::create_directories(path); }
  ~Scratch() { fs::remove_all(path); }
};

void Write(const fs::path& file, const std::vector<uint8_t>& bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<char> Read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<char> WavData(const std::vector<char>& bytes) {
  for (size_t at = 12; at + 8 <= bytes.size();) {
    uint32_t size;
    std::memcpy(&size, bytes.data() + at + 4, 4);
    if (std::memcmp(bytes.data() + at, "data", 4) == 0)
      return std::vector<char>(bytes.begin() + static_cast<long>(at + 8),
                               bytes.begin() + static_cast<long>(std::min<size_t>(at + 8 + size, bytes.size())));
    at += 8 + size + (size & 1);
  }
  return {};
}

// The element from the build, whatever is installed.
class Element : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    setenv("GST_PLUGIN_PATH", HX_BINARY_DIR "/gst", 1);
    setenv("GST_REGISTRY", (fs::temp_directory_path() / ("halvex-gst-registry-" + std::to_string(getpid()))).c_str(), 1);
    gst_init(nullptr, nullptr);
  }
};

TEST_F(Element, DecodebinGivesTheFramesOfARender) {
  Scratch scratch;
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
  } songs[] = {{"song.s3m", libtest::S3mSong()}, {"song.mod", libtest::ModSong()}, {"song.xm", libtest::XmSong()}};
  for (const auto& song : songs) {
    SCOPED_TRACE(song.name);
    const fs::path file = scratch.path / song.name, raw = scratch.path / "out.raw", wav = scratch.path / "out.wav";
    Write(file, song.bytes);
    const std::string pipeline = "gst-launch-1.0 -q filesrc location=" + file.string() +
                                 " ! decodebin ! audioconvert ! audio/x-raw,format=S16LE,channels=2,rate=44100"
                                 " ! filesink location=" +
                                 raw.string();
    ASSERT_EQ(std::system(pipeline.c_str()), 0) << pipeline;
    const std::string render =
        std::string(HX_BINARY_DIR) + "/host/halvex-play --quiet --force --render " + wav.string() + " " + file.string();
    ASSERT_EQ(std::system(render.c_str()), 0) << render;
    const std::vector<char> fromElement = Read(raw), fromProgram = WavData(Read(wav));
    ASSERT_GT(fromProgram.size(), 44100u * 4);
    EXPECT_EQ(fromElement.size(), fromProgram.size());
    EXPECT_TRUE(fromElement == fromProgram);
  }
}

// A pipeline that ends in an application's sink.
struct Pipeline {
  GstElement* pipeline = nullptr;
  GstElement* sink = nullptr;
  explicit Pipeline(const fs::path& file) {
    GError* error = nullptr;
    const std::string text = "filesrc location=" + file.string() + " ! halvexdec ! appsink name=sink sync=false";
    pipeline = gst_parse_launch(text.c_str(), &error);
    if (error != nullptr) g_error_free(error);
    if (pipeline != nullptr) sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  }
  ~Pipeline() {
    if (sink != nullptr) gst_object_unref(sink);
    if (pipeline == nullptr) return;
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
  }
  bool Pause() {
    gst_element_set_state(pipeline, GST_STATE_PAUSED);
    return gst_element_get_state(pipeline, nullptr, nullptr, 10 * GST_SECOND) == GST_STATE_CHANGE_SUCCESS;
  }
};

TEST_F(Element, SeeksLandWithinARowAndTheStreamIsTagged) {
  Scratch scratch;
  const std::vector<uint8_t> bytes = libtest::S3mSong();
  const fs::path file = scratch.path / "song.s3m";
  Write(file, bytes);
  Pipeline p(file);
  ASSERT_NE(p.sink, nullptr);
  ASSERT_TRUE(p.Pause());
  gint64 duration = 0;
  ASSERT_TRUE(gst_element_query_duration(p.pipeline, GST_FORMAT_TIME, &duration));
  halvex_settings settings;
  halvex_settings_init(&settings);
  settings.card = HALVEX_CARD_LATER;
  halvex_module* m = nullptr;
  ASSERT_EQ(halvex_open_memory(bytes.data(), bytes.size(), &settings, &m, nullptr), HALVEX_OK);
  EXPECT_NEAR(static_cast<double>(duration) / GST_SECOND, halvex_duration(m), 1e-6);
  constexpr double kRow = 6 * 2.5 / 125;  // speed 6, tempo 125
  for (double target : {5.0, 2.0, 9.5}) {
    SCOPED_TRACE(target);
    ASSERT_TRUE(gst_element_seek_simple(p.pipeline, GST_FORMAT_TIME,
                                        static_cast<GstSeekFlags>(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_ACCURATE),
                                        static_cast<gint64>(target * GST_SECOND)));
    ASSERT_EQ(gst_element_get_state(p.pipeline, nullptr, nullptr, 10 * GST_SECOND), GST_STATE_CHANGE_SUCCESS);
    GstSample* sample = gst_app_sink_try_pull_preroll(GST_APP_SINK(p.sink), 10 * GST_SECOND);
    ASSERT_NE(sample, nullptr);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    const double at = static_cast<double>(GST_BUFFER_PTS(buffer)) / GST_SECOND;
    EXPECT_GE(at, target);
    EXPECT_LT(at, target + kRow);
    // The sound from there is the library's from the same seek.
    ASSERT_EQ(halvex_seek_seconds(m, target), HALVEX_OK);
    std::vector<int16_t> expected(2 * 1024);
    ASSERT_EQ(halvex_read_s16(m, 44100, 2, expected.data(), 1024), 1024);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(buffer, &map, GST_MAP_READ));
    ASSERT_GE(map.size, expected.size() * 2);
    EXPECT_EQ(std::memcmp(map.data, expected.data(), expected.size() * 2), 0);
    gst_buffer_unmap(buffer, &map);
    gst_sample_unref(sample);
  }
  halvex_close(m);
  // The tags: the song's title and its format.
  GstBus* bus = gst_element_get_bus(p.pipeline);
  std::string title, format;
  while (GstMessage* message = gst_bus_pop_filtered(bus, GST_MESSAGE_TAG)) {
    GstTagList* tags = nullptr;
    gst_message_parse_tag(message, &tags);
    gchar* value = nullptr;
    if (gst_tag_list_get_string(tags, GST_TAG_TITLE, &value)) title = value;
    g_free(value);
    if (gst_tag_list_get_string(tags, GST_TAG_CONTAINER_FORMAT, &value)) format = value;
    g_free(value);
    gst_tag_list_unref(tags);
    gst_message_unref(message);
  }
  gst_object_unref(bus);
  EXPECT_EQ(title, "library s3m");
  EXPECT_EQ(format, "S3M");
}

TEST_F(Element, ADamagedModuleIsAnErrorOnTheBus) {
  Scratch scratch;
  const fs::path file = scratch.path / "bad.s3m";
  Write(file, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'});
  Pipeline p(file);
  ASSERT_NE(p.pipeline, nullptr);
  gst_element_set_state(p.pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(p.pipeline);
  GstMessage* message =
      gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND, static_cast<GstMessageType>(GST_MESSAGE_ERROR | GST_MESSAGE_EOS));
  ASSERT_NE(message, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(message), GST_MESSAGE_ERROR);
  GError* error = nullptr;
  gchar* debug = nullptr;
  gst_message_parse_error(message, &error, &debug);
  EXPECT_NE(std::string(debug ? debug : "").find("not a module of a known format"), std::string::npos) << debug;
  g_error_free(error);
  g_free(debug);
  gst_message_unref(message);
  gst_object_unref(bus);
}

}  // namespace

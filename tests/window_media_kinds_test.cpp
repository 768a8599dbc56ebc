// Every kind of picture, sound and film the content table offers to show,
// opened in the real web view (WebKitGTK with the GStreamer plugins the
// package depends on) on a private Xvfb display: each sample is served with
// the type the table serves for its name, as the viewer loads it, and must
// decode (pictures), or reach its first frame, report the length it was
// made with and play on (audio, video).
// A kind the table offers that the window cannot play is a fault of the
// table, so a failure here means: change its served type or preview kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <future>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backend/platform/contenthttp/contentserve/byte_range.h"
#include "backend/platform/mime/content_types.h"
#include "backend/platform/shell/shell.h"
#include "backend/testsupport/temp_home.h"
#include "backend/testsupport/x_display.h"
#include "tests/media_probe_page.h"

namespace nivra::platform::shell {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// Kinds the table offers for which this machine's tools make no sample
// (Debian's GStreamer has no WebP or AMR encoder); named here so that a new
// kind in the table without a sample fails below instead of passing unseen.
const std::set<std::string> kNoSample = {"webp", "amr"};

struct Sample {
  std::string name;  // "sample.<ext>" under tests/testdata/media
  PreviewKind kind;
  std::string bytes;
};

// One sample for each entry of the table shown as a picture, a sound or a
// film, named by the entry's first extension.
std::vector<Sample> SamplesOfTheTable(std::vector<std::string>& missing) {
  std::vector<Sample> samples;
  for (const ContentType& entry : ContentTypes()) {
    if (entry.preview != PreviewKind::kImage && entry.preview != PreviewKind::kAudio &&
        entry.preview != PreviewKind::kVideo) {
      continue;
    }
    const std::string extension(CanonicalExtensionOf(entry));
    if (kNoSample.contains(extension)) continue;
    const fs::path path = fs::path(NIVRA_MEDIA_SAMPLES) / ("sample." + extension);
    if (!fs::exists(path)) {
      missing.push_back(path.string());
      continue;
    }
    samples.push_back({path.filename().string(), entry.preview, testsupport::ReadFileText(path)});
  }
  return samples;
}

class StringBody final : public Reader {
 public:
  explicit StringBody(std::string bytes) : bytes_(std::move(bytes)) {}
  Result<std::size_t> Read(std::span<std::uint8_t> out) override {
    const std::size_t count = std::min(out.size(), bytes_.size() - next_);
    std::memcpy(out.data(), bytes_.data() + next_, count);
    next_ += count;
    return count;
  }

 private:
  std::string bytes_;
  std::size_t next_ = 0;
};

TEST(WindowMediaKindsTest, PlaysAndShowsEveryKindTheTableOffers) {
  std::vector<std::string> missing;
  const std::vector<Sample> samples = SamplesOfTheTable(missing);
  ASSERT_TRUE(missing.empty()) << "no sample for " << testing::PrintToString(missing);
  ASSERT_GE(samples.size(), 15u);

  testsupport::TempHome home;
  testsupport::XServer x;
  home.SetEnv("DISPLAY", x.Name());
  home.SetEnv("GDK_BACKEND", "x11");
  home.SetEnv("NO_AT_BRIDGE", "1");

  std::promise<json> reported;
  auto report = reported.get_future();
  std::mutex mu;
  bool once = false;
  bridge::Binder binder{
      {{"Samples", true}, {"Report", false}},
      [&](std::string_view method, const json& args) -> Result<json> {
        if (method == "Samples") {
          json list = json::array();
          for (std::size_t i = 0; i < samples.size(); ++i) {
            list.push_back({{"id", i + 1}, {"name", samples[i].name}, {"kind", PreviewKindName(samples[i].kind)}});
          }
          return list;
        }
        std::lock_guard lock(mu);
        if (!once) reported.set_value(args[0]);
        once = true;
        return json(nullptr);
      },
  };
  // The type is the table's for the sample's name, as the content route
  // serves a stored file that claims no type of its own.
  auto content = [&](std::string_view, std::string_view path, std::string_view range) {
    const std::int64_t id = contentserve::ContentPathId(path);
    if (id < 1 || id > static_cast<std::int64_t>(samples.size())) return contentserve::Refusal(404);
    const Sample& sample = samples[static_cast<std::size_t>(id - 1)];
    const auto size = static_cast<std::int64_t>(sample.bytes.size());
    const auto request = contentserve::ParseRange(range, size);
    contentserve::Answer answer =
        contentserve::PlanAnswer(request, size, PresentationOf("", sample.name).served);
    answer.body = std::make_unique<StringBody>(sample.bytes.substr(static_cast<std::size_t>(request.range.first),
                                                                   static_cast<std::size_t>(request.range.length)));
    return answer;
  };
  Options options{
      .title = "Nivra media probe",
      .width = 640,
      .height = 480,
      .background = {27, 38, 54, 1},
      .icon = {},
      .page = mediaprobepage::Files(),
      .binder = std::move(binder),
      .content = content,
      .onStartup = [](std::shared_ptr<AppContext>) {},
  };
  std::thread closer = nivra::testsupport::CloseOnceReported(x, "Nivra media probe", report, 600s);
  const auto ran = shell::Run(std::move(options));
  closer.join();
  ASSERT_TRUE(ran) << ran.error().Text();
  ASSERT_EQ(report.wait_for(0s), std::future_status::ready) << "the probe page never reported";
  const json seen = report.get();
  // What each sample reached, for a person reading the log.
  std::cout << seen.dump(1) << "\n";
  EXPECT_FALSE(seen.contains("threw")) << seen.dump(2);

  for (const Sample& sample : samples) {
    SCOPED_TRACE(sample.name + " served as " + std::string(PresentationOf("", sample.name).served));
    ASSERT_TRUE(seen.contains(sample.name)) << seen.dump(2);
    const json& got = seen[sample.name];
    EXPECT_FALSE(got.contains("error")) << got.dump();
    if (sample.kind == PreviewKind::kImage) {
      EXPECT_GT(got.value("width", 0), 0) << got.dump();
    } else {
      EXPECT_GE(got.value("readyState", 0), 2) << got.dump();
      // The sample's length (films 2 s, sounds 1 s, as tests/testdata/README.md
      // makes them; encoders pad sounds by a frame or two), and playing time
      // that went by. A film whose frames all sit at one time reads as a
      // tenth of a second here.
      const double length = sample.kind == PreviewKind::kVideo ? 2.0 : 1.0;
      if (!got.contains("duration") || !got["duration"].is_number()) {
        ADD_FAILURE() << "no length: " << got.dump();
        continue;
      }
      const double duration = got["duration"].get<double>();
      EXPECT_TRUE(duration >= length - 0.01 && duration <= length + 0.15) << got.dump();
      EXPECT_GT(got.value("played", 0.0), 0) << got.dump();
      if (sample.kind == PreviewKind::kVideo) {
        EXPECT_EQ(got.value("width", 0), 64) << got.dump();
      }
    }
  }
}

}  // namespace
}  // namespace nivra::platform::shell

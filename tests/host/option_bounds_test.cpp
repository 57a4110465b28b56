// The number options of halvex-play at the bounds its --help states: each
// bound taken, the next value beyond it refused, and the help text saying
// those bounds.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/play/play_options.h"
#include "tests/host/play_run.h"

namespace {

struct Bound {
  const char* option;
  const char* said;  // the range as --help words it
  const char* lowest;
  const char* belowLowest;
  const char* highest;
  const char* aboveHighest;
  std::vector<std::string> context;  // what else the option needs
};

TEST(PlayOptionBounds, EachBoundTakenAndTheNextRefusedAsTheHelpSays) {
  const hosttest::Outcome help = hosttest::Play({"--help"});
  ASSERT_EQ(help.code, 0);
  std::string text;
  for (char c : help.out) {
    // The help's lines joined, its indentation as one space.
    if (c == '\n' || c == ' ') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else {
      text += c;
    }
  }
  const std::vector<std::string> render = {"--render", "o.wav"};
  for (const Bound& b : {
           Bound{"--rate", "8000 to 192000", "8000", "7999", "192000", "192001", render},
           Bound{"--loops", "(1 to 254)", "1", "0", "254", "255", {}},
           Bound{"--gain", "(-40 to 20,", "-40", "-40.5", "20", "20.5", {}},
           Bound{"--stereo", "0 mono to 100", "0", "-1", "100", "101", {}},
       }) {
    SCOPED_TRACE(b.option);
    EXPECT_NE(text.find(b.said), std::string::npos) << "--help no longer says " << b.said;
    auto parse = [&](const char* value) {
      std::vector<std::string> args = b.context;
      args.push_back(b.option);
      args.push_back(value);
      args.push_back("a.s3m");
      hx::PlayOptions o;
      std::string error;
      return hx::ParsePlayOptions(args, o, error);
    };
    EXPECT_TRUE(parse(b.lowest)) << b.lowest;
    EXPECT_TRUE(parse(b.highest)) << b.highest;
    EXPECT_FALSE(parse(b.belowLowest)) << b.belowLowest;
    EXPECT_FALSE(parse(b.aboveHighest)) << b.aboveHighest;
  }
}

}  // namespace

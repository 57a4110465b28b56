// The song compiler: reads a text score (instrument definitions, tracks of
// rows, patterns built from tracks, the order list) and writes an S3M module
// with synthesised samples. The score format is described in README.md.
//
//   songc SCORE OUT.s3m [--timeline] [--samples DIR] [--preview OUT.wav [--seconds N]]
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "tools/s3m/s3m_writer.h"
#include "tools/song/file_out.h"
#include "tools/song/module.h"
#include "tools/song/preview.h"
#include "tools/song/score.h"
#include "tools/song/synth.h"

using song::ScoreError;

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: songc SCORE OUT.s3m [--timeline] [--samples DIR] [--preview OUT.wav [--seconds N]]\n%s",
                 song::SynthesisHelp());
    return 2;
  }
  bool timeline = false;
  std::string sampleDir;
  std::string previewPath;
  double previewSeconds = 84;
  for (int i = 3; i < argc; ++i) {
    if (std::string(argv[i]) == "--timeline") {
      timeline = true;
    } else if (std::string(argv[i]) == "--samples" && i + 1 < argc) {
      sampleDir = argv[++i];
    } else if (std::string(argv[i]) == "--preview" && i + 1 < argc) {
      previewPath = argv[++i];
    } else if (std::string(argv[i]) == "--seconds" && i + 1 < argc) {
      previewSeconds = std::atof(argv[++i]);
      if (!(previewSeconds > 0 && previewSeconds <= 600)) {
        std::fprintf(stderr, "songc: --seconds takes 0 to 600\n");
        return 2;
      }
    } else {
      std::fprintf(stderr, "songc: unknown option %s\n", argv[i]);
      return 2;
    }
  }
  std::ifstream in(argv[1]);
  if (!in) {
    std::fprintf(stderr, "songc: cannot open %s\n", argv[1]);
    return 1;
  }
  song::RemoveTemporaryFilesOnStop();
  try {
    song::Score score = song::ParseScore(in);
    song::AddBreaks(score);
    s3m::Module module = song::BuildModule(score);
    std::vector<uint8_t> bytes = s3m::Write(module);
    if (timeline) song::PrintTimeline(score);
    std::string error;
    if (!sampleDir.empty() && !song::WriteSampleFiles(module, sampleDir, &error)) {
      std::fprintf(stderr, "songc: cannot write %s\n", error.c_str());
      return 1;
    }
    if (!previewPath.empty()) {
      song::PreviewStats stats;
      std::vector<int16_t> frames = song::RenderPreview(module, previewSeconds, &stats);
      if (!song::WriteWav(previewPath, frames, &error)) {
        std::fprintf(stderr, "songc: cannot write %s: %s\n", previewPath.c_str(), error.c_str());
        return 1;
      }
      std::printf("preview: %.1f s, peak %d of 32767, %u samples clipped\n", stats.seconds, stats.peak, stats.clipped);
    }
    if (!song::WriteWholeFile(argv[2], bytes, &error)) {
      std::fprintf(stderr, "songc: cannot write %s: %s\n", argv[2], error.c_str());
      return 1;
    }
  } catch (const ScoreError& e) {
    std::fprintf(stderr, "%s:%d: %s\n", argv[1], e.line, e.message.c_str());
    return 1;
  }
  return 0;
}

// The module, the timeline and the sample files.
#include "tools/song/module.h"

#include "tools/song/file_out.h"

#include <cstdio>
#include <fstream>

namespace song {

namespace {

void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
}

}  // namespace

// Plays the order list through speeds, tempos, breaks, jumps and loops and
// prints where each order starts (at 2 x tempo / 5 ticks a second).
void PrintTimeline(const Score& score) {
  int speed = score.speed, tempo = score.tempo;
  double seconds = 0;
  size_t order = 0;
  int row = 0;
  int loopRow[32] = {0}, loopCount[32] = {0};
  int rowsPlayed = 0;
  size_t lastOrder = static_cast<size_t>(-1);
  std::printf("order pattern            start    row\n");
  while (rowsPlayed < 4000) {
    const PatternDef& p = score.patterns[static_cast<size_t>(score.order[order].first)];
    if (order != lastOrder && row == 0) {
      std::printf("%5zu %-16s %7.2fs %5d\n", order, p.name.c_str(), seconds, rowsPlayed);
    }
    lastOrder = order;
    int nextOrder = -1, nextRow = -1, jumpRow = -1;
    bool breakSeen = false;
    for (const auto& [ch, col] : p.channels) {
      const Cell& c = col[static_cast<size_t>(row)];
      if (!c.hasEffect) continue;
      char cmd = static_cast<char>('A' + c.command - 1);
      if (cmd == 'A' && c.info) speed = c.info;
      if (cmd == 'T' && c.info > 32) tempo = c.info;
      if (cmd == 'B') nextOrder = c.info;
      if (cmd == 'C') {
        breakSeen = true;
        nextRow = (c.info >> 4) * 10 + (c.info & 15);
      }
      if (cmd == 'S' && (c.info >> 4) == 0xB) {
        int n = c.info & 15;
        if (n == 0) {
          loopRow[ch] = row;
        } else if (loopCount[ch] == 0) {
          loopCount[ch] = n;
          jumpRow = loopRow[ch];
        } else if (--loopCount[ch] != 0) {
          jumpRow = loopRow[ch];
        }
      }
    }
    seconds += static_cast<double>(speed) / static_cast<double>(tempo * 2 / 5);
    ++rowsPlayed;
    if (jumpRow >= 0) {
      row = jumpRow;
    } else if (nextOrder >= 0 || breakSeen) {
      size_t target = nextOrder >= 0 ? static_cast<size_t>(nextOrder) : order + 1;
      if (target <= order || target >= score.order.size()) {
        std::printf("wraps after %.2fs (%d rows)\n", seconds, rowsPlayed);
        return;
      }
      order = target;
      row = nextRow >= 0 ? std::min(nextRow, 63) : 0;
    } else if (++row > 63) {
      if (++order >= score.order.size()) {
        std::printf("wraps after %.2fs (%d rows)\n", seconds, rowsPlayed);
        return;
      }
      row = 0;
    }
  }
}

// Writes each instrument's sample as an 8-bit WAV file (looped ones with
// their loop played a few times), for listening to the sounds alone.
bool WriteSampleFiles(const s3m::Module& m, const std::string& dir, std::string* error) {
  for (const s3m::Instrument& ins : m.instruments) {
    std::vector<uint8_t> pcm = ins.data;
    if (ins.loop && ins.loopEnd > ins.loopStart) {
      pcm.resize(ins.loopEnd);
      while (pcm.size() < ins.c2Rate * 2u) {
        pcm.insert(pcm.end(), ins.data.begin() + ins.loopStart, ins.data.begin() + ins.loopEnd);
      }
    }
    std::vector<uint8_t> f = {'R', 'I', 'F', 'F'};
    Put32(f, static_cast<uint32_t>(36 + pcm.size()));
    for (char c : std::string("WAVEfmt ")) f.push_back(static_cast<uint8_t>(c));
    Put32(f, 16);
    f.push_back(1);
    f.push_back(0);
    f.push_back(1);
    f.push_back(0);
    Put32(f, ins.c2Rate);
    Put32(f, ins.c2Rate);
    f.push_back(1);
    f.push_back(0);
    f.push_back(8);
    f.push_back(0);
    for (char c : std::string("data")) f.push_back(static_cast<uint8_t>(c));
    Put32(f, static_cast<uint32_t>(pcm.size()));
    f.insert(f.end(), pcm.begin(), pcm.end());
    if (!WriteWholeFile(dir + "/" + ins.name + ".wav", f, error)) {
      *error = dir + "/" + ins.name + ".wav: " + *error;
      return false;
    }
  }
  return true;
}

s3m::Module BuildModule(const Score& score) {
  s3m::Module m(static_cast<int>(score.channels.size()));
  m.name = score.title;
  m.initialSpeed = static_cast<uint8_t>(score.speed);
  m.initialTempo = static_cast<uint8_t>(score.tempo);
  m.globalVolume = static_cast<uint8_t>(score.globalVolume);
  m.masterVolume = 0xB0;  // stereo
  m.writePanning = true;
  for (size_t i = 0; i < score.channels.size(); ++i) {
    int pan = score.channels[i].pan;
    m.channelSettings[i] = static_cast<uint8_t>((pan < 8 ? 0 : 8) + i % 8);
    m.panning[i] = static_cast<uint8_t>(0x20 | pan);
  }
  for (const song::InstrumentDef& def : score.instruments) {
    song::Sample sample;
    std::string error;
    if (!song::Synthesise(def, &sample, &error)) Fail(def.line, error);
    if (sample.data.size() > 65535) Fail(def.line, "sample longer than 65535 bytes");
    s3m::Instrument ins;
    ins.type = 1;
    ins.name = def.name;
    ins.fileName = def.name.substr(0, 12);
    ins.data = sample.data;
    ins.loop = sample.loop;
    ins.loopStart = sample.loopStart;
    ins.loopEnd = sample.loop ? sample.loopEnd : 0;
    ins.volume = sample.volume;
    ins.c2Rate = sample.rate;
    m.instruments.push_back(ins);
  }
  for (const PatternDef& p : score.patterns) {
    s3m::Pattern sp;
    sp.rows.resize(64);
    for (int r = 0; r < p.rows; ++r) {
      for (const auto& [ch, col] : p.channels) {
        const Cell& c = col[static_cast<size_t>(r)];
        if (c.Empty()) continue;
        s3m::Cell sc;
        sc.channel = ch;
        sc.note = c.hasNote ? c.note : s3m::kNoNote;
        sc.instrument = c.hasInstrument ? c.instrument : 0;
        sc.volume = c.hasVolume ? c.volume : 255;
        sc.command = c.hasEffect ? c.command : 0;
        sc.info = c.hasEffect ? c.info : 0;
        sp.rows[static_cast<size_t>(r)].push_back(sc);
      }
    }
    m.patterns.push_back(sp);
  }
  if (score.patterns.size() > 250) Fail(score.patterns.back().line, "at most 250 patterns");
  if (score.order.size() > 250) Fail(score.order.back().second, "at most 250 orders");
  for (const auto& [index, line] : score.order) m.orders.push_back(static_cast<uint8_t>(index));
  m.orders.push_back(255);
  size_t block = m.orders.size() + 2 * m.instruments.size() + 2 * m.patterns.size() + 32;
  if (block > 1084) Fail(0, "order and pointer block of " + std::to_string(block) + " bytes is over 1084");
  return m;
}

}  // namespace song

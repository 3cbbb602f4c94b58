// SPDX-License-Identifier: GPL-2.0-only OR MIT
// libFuzzer target of the event decoder: arbitrary bytes as a record, and the
// same bytes with the record structure repaired (event type in range, the
// table's parameter count, lengths that fit) so that mutations reach the
// parameter decoders. Every decoded event is rendered as text and JSON, and
// as the lines morixdump prints; the JSON must parse, and decoding into a
// reused event must agree with a fresh decode.
//
// Built with -DMORIX_FUZZ_REPLAY it is a plain program that runs the files
// and directories named on its command line through the same checks.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/decoder.h"
#include "lib/render.h"

extern "C" {
#include "uapi/morix_abi.h"
}

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "decoder_fuzzer: %s\n", what);
    std::abort();
  }
}

void exercise(morix::Decoder& decoder, morix::DecodedEvent& reused,
              std::span<const uint8_t> record) {
  auto fresh = decoder.decode(record, 1);
  const morix::DecodeStatus again = decoder.decode_into(record, 1, reused);
  check(again == (fresh.ok() ? morix::DecodeStatus::kOk : fresh.error()), "decode_into and decode disagree on the status");
  if (!fresh.ok()) return;

  std::string text = morix::format_event_text(*fresh);
  std::string json = morix::to_json(*fresh);
  for (const morix::DecodedParam& p : fresh->params) {
    text += morix::format_value_text(p);
    check(nlohmann::json::accept(morix::to_json(p)), "parameter JSON does not parse");
  }
  check(nlohmann::json::accept(json), "event JSON does not parse");

  // The lines morixdump prints, of a command name of any bytes.
  static morix::LineRenderer text_lines({.json = false, .time = morix::TimeFormat::kRelative});
  static morix::LineRenderer json_lines({.json = true});
  const std::string_view comm(reinterpret_cast<const char*>(record.data()),
                              std::min<size_t>(record.size(), 16));
  std::string line;
  text_lines.append(line, *fresh, comm);
  check(!line.empty() && line.back() == '\n', "a text line without its end");
  line.clear();
  json_lines.append(line, *fresh, comm);
  check(nlohmann::json::accept(line), "a JSON line does not parse");
  check(morix::to_json(reused) == json, "a reused event decodes differently");
}

// The input with a header and length table the event table accepts.
std::vector<uint8_t> repaired(std::span<const uint8_t> in) {
  if (in.size() < EVENT_HEADER_LEN) return {};
  std::vector<uint8_t> r(in.begin(), in.end());
  event_header h;
  std::memcpy(&h, r.data(), sizeof h);
  h.event_type = static_cast<uint16_t>(h.event_type % PPM_EVENT_MAX);
  h.param_count = g_event_info[h.event_type].nparams;
  const size_t table_end = EVENT_HEADER_LEN + 2 * size_t{h.param_count};
  if (r.size() < table_end) r.resize(table_end);
  size_t left = r.size() - table_end;
  for (uint32_t i = 0; i < h.param_count; ++i) {
    uint16_t len;
    std::memcpy(&len, &r[EVENT_HEADER_LEN + 2 * i], 2);
    len = static_cast<uint16_t>(len <= left ? len : left % (size_t{len} + 1));
    std::memcpy(&r[EVENT_HEADER_LEN + 2 * i], &len, 2);
    left -= len;
  }
  h.record_len = static_cast<uint32_t>(r.size() - left);
  std::memcpy(r.data(), &h, sizeof h);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static morix::Decoder decoder;
  static morix::DecodedEvent reused;
  std::span<const uint8_t> in(data, size);
  exercise(decoder, reused, in);
  std::vector<uint8_t> fixed = repaired(in);
  if (!fixed.empty()) exercise(decoder, reused, fixed);
  return 0;
}

#ifdef MORIX_FUZZ_REPLAY
#include <filesystem>
#include <fstream>
#include <iterator>

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  size_t inputs = 0;
  auto run = [&inputs](const fs::path& p) {
    std::ifstream f(p, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(f)),
                               std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    ++inputs;
  };
  for (int i = 1; i < argc; ++i) {
    if (fs::is_directory(argv[i])) {
      for (const auto& e : fs::directory_iterator(argv[i]))
        if (e.is_regular_file()) run(e.path());
    } else {
      run(argv[i]);
    }
  }
  std::printf("decoder_fuzzer: replayed %zu inputs\n", inputs);
  return inputs ? 0 : 1;
}
#endif

#include "net/content_coding.h"

#include <brotli/decode.h>
#include <zlib.h>
#include <zstd.h>

#include <array>

namespace tavlo::net {

namespace {

using Emit = std::function<bool(std::string_view)>;

// Output is handed on in blocks of this size.
constexpr size_t kBlock = 65536;

// A zstd frame may ask for a window of up to 8 MiB, the size HTTP clients
// are expected to support; a larger one would let one answer claim memory
// far beyond any feed.
constexpr int kZstdWindowLog = 23;

std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A name from outside as an error text shows it: short.
std::string shown_name(std::string_view name) {
  constexpr size_t kShown = 40;
  if (name.size() <= kShown) return std::string(name);
  return std::string(name.substr(0, kShown)) + "...";
}

base::Error damaged(std::string_view name, std::string_view detail) {
  std::string m = "the " + std::string(name) + " data of the body is damaged";
  if (!detail.empty()) {
    m += ": ";
    m += detail;
  }
  return base::Error{std::move(m)};
}

}  // namespace

void add_content_codings(std::string_view header_value, std::vector<std::string>& codings) {
  while (!header_value.empty()) {
    const size_t comma = header_value.find(',');
    std::string name = lower_ascii(trim_blanks(header_value.substr(0, comma)));
    header_value = comma == std::string_view::npos ? std::string_view() : header_value.substr(comma + 1);
    if (name.empty() || name == "identity") continue;
    codings.push_back(std::move(name));
  }
}

namespace detail {

// One coding to undo.
struct CodingLayer {
  explicit CodingLayer(std::string n) : name(std::move(n)) {}
  virtual ~CodingLayer() = default;
  // Decodes `in`, handing each block of output to `emit`; stops early when
  // `emit` answers false.
  virtual base::Status decode(std::string_view in, const Emit& emit) = 0;

  std::string name;
  bool complete = false;  // the data so far is whole
  bool closed = false;    // the stream has ended: what follows it is passed over
  bool passed = false;    // what this stream still holds lies past the end of the one inside it
  std::array<char, kBlock> out{};
};

}  // namespace detail

namespace {

using detail::CodingLayer;

// gzip, and deflate with or without its zlib wrapper.
struct ZlibLayer : CodingLayer {
  // `window_bits`: 15 + 32 reads a gzip or zlib header; 0 for deflate, whose
  // wrapper is decided by its first two bytes.
  ZlibLayer(std::string n, int window_bits) : CodingLayer(std::move(n)), bits(window_bits) {}
  ~ZlibLayer() override {
    if (started) inflateEnd(&z);
  }

  base::Status decode(std::string_view in, const Emit& emit) override {
    if (!started) {
      if (bits == 0) {
        // Some servers send bare deflate data under this name; a zlib
        // header is a deflate method byte whose pair is a multiple of 31.
        head.append(in);
        if (head.size() < 2) return {};
        const auto b0 = static_cast<unsigned char>(head[0]), b1 = static_cast<unsigned char>(head[1]);
        const bool wrapped = (b0 & 0x0f) == 8 && ((b0 << 8) | b1) % 31 == 0;
        bits = wrapped ? 15 : -15;
        if (auto st = start(); !st) return st;
        std::string first = std::move(head);
        return inflate_all(first, emit);
      }
      if (auto st = start(); !st) return st;
    }
    return inflate_all(in, emit);
  }

  base::Status start() {
    if (inflateInit2(&z, bits) != Z_OK) return base::Error{"the " + name + " data of the body could not be read"};
    started = true;
    return {};
  }

  base::Status inflate_all(std::string_view in, const Emit& emit) {
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    for (;;) {
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = static_cast<uInt>(out.size());
      const int rc = inflate(&z, Z_NO_FLUSH);
      const size_t produced = out.size() - z.avail_out;
      if (rc == Z_STREAM_END) complete = closed = true;
      if (produced > 0 && !emit(std::string_view(out.data(), produced))) return {};
      if (rc == Z_STREAM_END) return {};
      if (rc == Z_BUF_ERROR) return {};  // nothing more to do until more input comes
      if (rc != Z_OK) return damaged(name, z.msg ? z.msg : (rc == Z_NEED_DICT ? "it needs a dictionary" : ""));
      if (z.avail_in == 0 && z.avail_out != 0) return {};
    }
  }

  z_stream z{};
  int bits;
  bool started = false;
  std::string head;  // deflate: the bytes before the wrapper is known
};

struct BrotliLayer : CodingLayer {
  BrotliLayer() : CodingLayer("br"), state(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliLayer() override {
    if (state) BrotliDecoderDestroyInstance(state);
  }

  base::Status decode(std::string_view in, const Emit& emit) override {
    if (!state) return base::Error{"the br data of the body could not be read"};
    size_t avail_in = in.size();
    const auto* next_in = reinterpret_cast<const uint8_t*>(in.data());
    for (;;) {
      size_t avail_out = out.size();
      auto* next_out = reinterpret_cast<uint8_t*>(out.data());
      const BrotliDecoderResult r =
          BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      const size_t produced = out.size() - avail_out;
      if (r == BROTLI_DECODER_RESULT_SUCCESS) complete = closed = true;
      if (produced > 0 && !emit(std::string_view(out.data(), produced))) return {};
      if (r == BROTLI_DECODER_RESULT_SUCCESS || r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return {};
      if (r == BROTLI_DECODER_RESULT_ERROR) {
        std::string_view why = BrotliDecoderErrorString(BrotliDecoderGetErrorCode(state));
        while (!why.empty() && why.front() == '_') why.remove_prefix(1);
        return damaged(name, why);
      }
      // BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT: another block.
    }
  }

  BrotliDecoderState* state;
};

// zstd data is one frame or several in a row; it has ended when the last
// frame begun is complete.
struct ZstdLayer : CodingLayer {
  ZstdLayer() : CodingLayer("zstd"), stream(ZSTD_createDStream()) {
    if (stream) ZSTD_DCtx_setParameter(stream, ZSTD_d_windowLogMax, kZstdWindowLog);
  }
  ~ZstdLayer() override {
    if (stream) ZSTD_freeDStream(stream);
  }

  base::Status decode(std::string_view in, const Emit& emit) override {
    if (!stream) return base::Error{"the zstd data of the body could not be read"};
    ZSTD_inBuffer input{in.data(), in.size(), 0};
    for (;;) {
      ZSTD_outBuffer output{out.data(), out.size(), 0};
      const size_t r = ZSTD_decompressStream(stream, &output, &input);
      if (ZSTD_isError(r)) return damaged(name, ZSTD_getErrorName(r));
      complete = r == 0;
      if (output.pos > 0 && !emit(std::string_view(out.data(), output.pos))) return {};
      if (input.pos == input.size && output.pos < output.size) return {};
    }
  }

  ZSTD_DStream* stream;
};

}  // namespace

base::Result<ContentDecoder> ContentDecoder::make(const std::vector<std::string>& codings) {
  ContentDecoder d;
  // The last coding applied is the first to undo.
  for (auto it = codings.rbegin(); it != codings.rend(); ++it) {
    const std::string& name = *it;
    if (name == "gzip" || name == "x-gzip") {
      d.layers_.push_back(std::make_unique<ZlibLayer>("gzip", 15 + 32));
    } else if (name == "deflate") {
      d.layers_.push_back(std::make_unique<ZlibLayer>("deflate", 0));
    } else if (name == "br") {
      d.layers_.push_back(std::make_unique<BrotliLayer>());
    } else if (name == "zstd") {
      d.layers_.push_back(std::make_unique<ZstdLayer>());
    } else {
      return base::Error{"the body is in an encoding this program cannot read: " + shown_name(name)};
    }
  }
  return d;
}

ContentDecoder::ContentDecoder(ContentDecoder&&) noexcept = default;
ContentDecoder& ContentDecoder::operator=(ContentDecoder&&) noexcept = default;
ContentDecoder::~ContentDecoder() = default;

base::Status ContentDecoder::push(std::string_view piece, const Sink& sink) {
  if (stopped_) return {};
  return push_into(0, piece, sink);
}

base::Status ContentDecoder::push_into(size_t i, std::string_view piece, const Sink& sink) {
  if (i == layers_.size()) {
    if (!sink(piece)) stopped_ = true;
    return {};
  }
  CodingLayer& layer = *layers_[i];
  if (layer.closed || layer.passed) return {};
  base::Status inner;
  auto st = layer.decode(piece, [&](std::string_view out) {
    inner = push_into(i + 1, out, sink);
    if (!inner || stopped_) return false;
    if (i + 1 < layers_.size() && layers_[i + 1]->closed) {
      layer.passed = true;
      return false;
    }
    return true;
  });
  if (!inner) return inner;
  return st;
}

base::Status ContentDecoder::finish() const {
  for (const auto& layer : layers_) {
    if (layer->passed) continue;  // the stream inside it is whole
    if (!layer->complete) return base::Error{"the " + layer->name + " data of the body is cut short"};
  }
  return {};
}

}  // namespace tavlo::net

#include "decompress_source.hpp"

#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compact_reader.hpp"
#include "quarn_package/profile_json.hpp"

namespace quarn_package::detail {
namespace {

constexpr std::size_t kInputBlock = std::size_t{1} << 17;

[[noreturn]] void fail(std::string_view source, std::string_view problem) {
  throw ProfileError(std::string(source) + ": " + std::string(problem));
}

class ReplayedSource final : public ByteSource {
 public:
  ReplayedSource(std::string first, std::unique_ptr<ByteSource> rest)
      : first_(std::move(first)), rest_(std::move(rest)) {}
  std::size_t read(char* out, std::size_t size) override {
    if (taken_ < first_.size()) {
      const std::size_t count = std::min(size, first_.size() - taken_);
      std::memcpy(out, first_.data() + taken_, count);
      taken_ += count;
      return count;
    }
    return rest_->read(out, size);
  }

 private:
  std::string first_;
  std::size_t taken_ = 0;
  std::unique_ptr<ByteSource> rest_;
};

// Keeps a block of compressed input and refills it when the decompressor has used it up.
class CompressedInput {
 public:
  explicit CompressedInput(std::unique_ptr<ByteSource> in)
      : in_(std::move(in)), block_(kInputBlock) {}
  // Refills the block when it is used up; returns false at the end of the input.
  bool available() {
    if (position_ < size_) return true;
    size_ = in_->read(block_.data(), block_.size());
    position_ = 0;
    return size_ != 0;
  }
  const char* data() const noexcept { return block_.data() + position_; }
  std::size_t size() const noexcept { return size_ - position_; }
  void consume(std::size_t count) noexcept { position_ += count; }

 private:
  std::unique_ptr<ByteSource> in_;
  std::vector<char> block_;
  std::size_t size_ = 0;
  std::size_t position_ = 0;
};

class GzipSource final : public ByteSource {
 public:
  GzipSource(std::unique_ptr<ByteSource> in, std::string_view source)
      : in_(std::move(in)), source_(source) {
    // 16 + the largest window: gzip members only.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK)
      fail(source_, "gzip: cannot start decompressing");
  }
  GzipSource(const GzipSource&) = delete;
  GzipSource& operator=(const GzipSource&) = delete;
  ~GzipSource() override { inflateEnd(&stream_); }

  std::size_t read(char* out, std::size_t size) override {
    while (true) {
      if (!in_.available()) {
        if (inside_member_) fail(source_, "gzip: the compressed data is cut short");
        return 0;
      }
      if (!inside_member_) {
        if (inflateReset(&stream_) != Z_OK) fail(source_, "gzip: cannot restart decompressing");
        inside_member_ = true;
      }
      stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in_.data()));
      stream_.avail_in = static_cast<uInt>(std::min<std::size_t>(in_.size(), 1U << 30U));
      stream_.next_out = reinterpret_cast<Bytef*>(out);
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, 1U << 30U));
      const uInt offered = stream_.avail_in;
      const int result = inflate(&stream_, Z_NO_FLUSH);
      in_.consume(offered - stream_.avail_in);
      const std::size_t produced = std::min<std::size_t>(size, 1U << 30U) - stream_.avail_out;
      if (result == Z_STREAM_END) {
        inside_member_ = false;
      } else if (result != Z_OK && result != Z_BUF_ERROR) {
        fail(source_, std::string("gzip: the compressed data is damaged: ") +
                          (stream_.msg != nullptr ? stream_.msg : "inflate failed"));
      }
      if (produced != 0) return produced;
    }
  }

 private:
  CompressedInput in_;
  std::string source_;
  z_stream stream_{};
  bool inside_member_ = false;
};

class ZstdSource final : public ByteSource {
 public:
  ZstdSource(std::unique_ptr<ByteSource> in, std::string_view source)
      : in_(std::move(in)), source_(source), context_(ZSTD_createDCtx()) {
    if (context_ == nullptr) throw std::bad_alloc();
  }
  ZstdSource(const ZstdSource&) = delete;
  ZstdSource& operator=(const ZstdSource&) = delete;
  ~ZstdSource() override { ZSTD_freeDCtx(context_); }

  std::size_t read(char* out, std::size_t size) override {
    while (true) {
      if (!in_.available()) {
        // Without more input, a frame left open can still flush what it holds.
        if (!inside_frame_) return 0;
        ZSTD_inBuffer input{nullptr, 0, 0};
        ZSTD_outBuffer output{out, size, 0};
        const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
        if (ZSTD_isError(result) != 0) damaged(result);
        inside_frame_ = result != 0;
        if (output.pos != 0 || !inside_frame_) return output.pos;
        fail(source_, "zstd: the compressed data is cut short");
      }
      // A frame's first byte goes in alone. Given a whole frame and room for
      // its content at once, zstd decodes it in one pass, whose errors differ
      // from those of its streaming pass; which pass ran would then depend on
      // how the input happened to be cut, and one damaged frame could give two
      // messages. Starting every frame this way keeps it on the streaming pass.
      ZSTD_inBuffer input{in_.data(), inside_frame_ ? in_.size() : 1, 0};
      ZSTD_outBuffer output{out, size, 0};
      const std::size_t result = ZSTD_decompressStream(context_, &output, &input);
      in_.consume(input.pos);
      if (ZSTD_isError(result) != 0) damaged(result);
      // 0: a frame has ended; the next bytes, if any, start another.
      inside_frame_ = result != 0;
      if (output.pos != 0) return output.pos;
    }
  }

 private:
  [[noreturn]] void damaged(std::size_t result) const {
    fail(source_,
         std::string("zstd: the compressed data is damaged: ") + ZSTD_getErrorName(result));
  }

  CompressedInput in_;
  std::string source_;
  ZSTD_DCtx* context_;
  bool inside_frame_ = false;
};

}  // namespace

InputForm form_of(std::string_view first) noexcept {
  if (starts_compact(first)) return InputForm::Compact;
  // A compact file cut inside its magic, or with a damaged magic (no JSON
  // text starts with byte 0x89, and no other form shares six of its bytes).
  if (!first.empty() && first.size() < kCompactMagic.size() &&
      kCompactMagic.substr(0, first.size()) == first) {
    return InputForm::Compact;
  }
  if (first.size() >= kCompactMagic.size()) {
    std::size_t same = 0;
    for (std::size_t index = 0; index < kCompactMagic.size(); ++index)
      if (first[index] == kCompactMagic[index]) ++same;
    if (same >= 6) return InputForm::Compact;
  }
  if (first.size() >= 2 && first[0] == '\x1f' && first[1] == '\x8b') return InputForm::Gzip;
  if (first.size() >= 4 && first.substr(0, 4) == std::string_view("\x28\xb5\x2f\xfd", 4))
    return InputForm::Zstd;
  return InputForm::Json;
}

std::unique_ptr<ByteSource> replayed(std::string first, std::unique_ptr<ByteSource> rest) {
  return std::make_unique<ReplayedSource>(std::move(first), std::move(rest));
}

std::unique_ptr<ByteSource> decompressed(InputForm form, std::unique_ptr<ByteSource> compressed,
                                         std::string_view source) {
  if (form == InputForm::Gzip) return std::make_unique<GzipSource>(std::move(compressed), source);
  return std::make_unique<ZstdSource>(std::move(compressed), source);
}

}  // namespace quarn_package::detail

// Renderings: a series written out once in one answer form, shared by every request that reads
// it until its version is replaced, in a cache bounded in bytes.
#ifndef TICKORA_SERVICE_RENDERING_CACHE_H
#define TICKORA_SERVICE_RENDERING_CACHE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "answer.h"
#include "market.h"
#include "memory_file.h"

namespace tickora::service {

// The forms a series is rendered in.
enum class RenderForm : std::uint8_t {
  kHistoryCsv,  // /table.csv's day lines, newest first
  kApiJson,     // the API's JSON day objects, oldest first, each after its separator
  kApiCsv,      // the API's CSV day lines, oldest first
};

// The bytes of a series in one form, cut into parts: part i is all()[offsets[i], offsets[i + 1]).
// For the history forms a part is a day, in the order of the series' days.
// It is made in `bytes`; once made, a large rendering moves into a memory file, from which a
// connection sends it without copying it through its own memory.
struct Rendering {
  std::string bytes;
  std::vector<std::uint32_t> offsets{0};
  std::optional<MemoryFile> file;  // when set, holds the bytes instead (and `bytes` is empty)

  std::string_view all() const { return file ? file->bytes() : std::string_view(bytes); }
  std::size_t parts() const { return offsets.size() - 1; }
  // Parts [first, end) as one run of bytes.
  std::string_view run(std::size_t first, std::size_t end) const {
    return all().substr(offsets[first], offsets[end] - offsets[first]);
  }
  std::string_view part(std::size_t i) const { return run(i, i + 1); }
  // Ends part i once its bytes have been appended.
  void end_part() { offsets.push_back(static_cast<std::uint32_t>(bytes.size())); }
  // Moves the bytes into a memory file when they are large enough for that to pay and one can
  // be made; else leaves them where they are.
  void settle();

  // body_tag() of a body of `head`, a run of these bytes and `tail`. The tags of the last few
  // such bodies are kept, so that a range asked for again is tagged without hashing its bytes
  // (the hash of a year of days was the largest cost of its answer in the service itself).
  // Thread-safe, like every other read of a rendering.
  std::string tag_of(std::string_view head, std::string_view run, std::string_view tail) const;

 private:
  struct KeptTag {
    std::string head, tail;
    const char *run = nullptr;  // a run is told by where it lies: the bytes never change
    std::size_t run_size = 0;
    std::string tag;
  };
  mutable std::mutex tags_mutex_;
  mutable std::array<KeptTag, 4> tags_;  // guarded by tags_mutex_
  mutable std::size_t next_tag_ = 0;     // the slot to fill next; guarded by tags_mutex_
};

// Renderings by series and form, least recently used first out once their bytes pass the bound.
// The cache is cut into shards by key, each with its own lock, bound and order of use, so that
// the threads answering many symbols at once seldom wait on one another; each shard holds a
// sixteenth of the bound, and a rendering larger than that is not kept.
// A rendering is found only for the very series object it was made from: a reload that replaces a
// file's series makes the old rendering unreachable at once, and it is dropped at the next insert
// (the next rendering made of any series).
// Thread-safe.
class RenderingCache {
 public:
  explicit RenderingCache(std::size_t max_bytes);

  // The rendering of `series` in `form`, made by `render` on first use. `size` gives its exact
  // byte count without making it; past its shard's bound the rendering is not made and null is returned,
  // so that the caller streams the answer instead.
  std::shared_ptr<const Rendering> find_or_make(const std::shared_ptr<const Series> &series, RenderForm form,
                                                const std::function<std::size_t()> &size,
                                                const std::function<void(Rendering &)> &render);

  std::size_t bytes() const;  // held now

 private:
  struct Key {
    const Series *series;
    RenderForm form;
    bool operator==(const Key &) const = default;
  };
  struct KeyHash {
    // Series are allocated on 16-byte bounds: the address is mixed so that its low bits, which
    // pick the shard, vary.
    std::size_t operator()(const Key &key) const {
      const std::uint64_t mixed =
          static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(key.series)) * 0x9E3779B97F4A7C15ULL;
      return static_cast<std::size_t>(mixed >> 32) ^ static_cast<std::size_t>(key.form);
    }
  };
  struct Entry {
    Key key;
    std::weak_ptr<const Series> series;
    std::shared_ptr<const Rendering> rendering;
  };

  struct Shard {
    std::size_t max_bytes = 0;
    mutable std::mutex mutex;
    std::list<Entry> entries;  // most recently used first
    std::unordered_map<Key, std::list<Entry>::iterator, KeyHash> index;
    std::size_t bytes = 0;

    std::shared_ptr<const Rendering> find(const std::shared_ptr<const Series> &series, RenderForm form);
    void insert(const std::shared_ptr<const Series> &series, RenderForm form,
                std::shared_ptr<const Rendering> rendering);
    void drop_replaced();  // the entries whose series is gone
    void erase(std::list<Entry>::iterator entry);
  };
  static constexpr std::size_t kShards = 16;

  Shard &shard_of(const Series *series, RenderForm form);

  std::array<Shard, kShards> shards_;
};

// A body of `head`, a run of a rendering's bytes and `tail`, given out as the socket drains. Holds
// the rendering, so that the run stays valid; `head` and `tail` must outlive the pieces (texts of
// static storage).
std::unique_ptr<BodyPieces> rendered_pieces(std::string_view head, std::shared_ptr<const Rendering> rendering,
                                            std::string_view run, std::string_view tail);

}  // namespace tickora::service

#endif  // TICKORA_SERVICE_RENDERING_CACHE_H

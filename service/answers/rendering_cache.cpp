/*
 * Makes renderings of series on demand, keeps them in sharded caches bounded in bytes, and gives
 * runs of them out as answer bodies. find_or_make looks in the shard of the key, and on a miss
 * renders and settles outside the locks before inserting. Callers share ownership, so a rendering
 * dropped from the cache lives on while a body still reads it. A body walks its head, run and tail
 * in order, and its tag comes from the rendering, which remembers a few.
 */
#include "rendering_cache.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "entity_tag.h"

namespace tickora::service {
namespace {

// Counts the bytes wherever they lie, in the string or the memory file, plus four per offset: 120
// bytes in 3 parts come to 120 + 4 * 4 = 136. The result must be the same at insert and at erase,
// so a rendering may not change once cached.
std::size_t footprint(const Rendering &rendering) {
  return rendering.all().size() + rendering.offsets.size() * sizeof(std::uint32_t);
}

class RenderedPieces final : public BodyPieces {
 public:
  RenderedPieces(std::string_view head, std::shared_ptr<const Rendering> rendering, std::string_view run,
                 std::string_view tail)
      : rendering_(std::move(rendering)),
        texts_{head, run, tail},
        size_(head.size() + run.size() + tail.size()) {}

  std::uint64_t size() const override { return size_; }

  // Asks each time only for what is still wanted. With a head of 5 bytes and a long run, a call
  // for 50 appends the 5 and then 45 of the run.
  void next(std::string &out, std::size_t min_bytes) override {
    for (std::size_t appended = 0; appended < min_bytes;) {
      const std::string_view piece = *next_in_place(min_bytes - appended);
      if (piece.empty()) return;
      out += piece;
      appended += piece.size();
    }
  }

  std::optional<std::string_view> next_in_place(std::size_t max_bytes) override {
    for (std::string_view &text : texts_) {
      // Used-up texts are skipped, so for a nonzero `max_bytes` an empty piece means the body is
      // finished. A piece never spans two texts, as they do not lie together in memory.
      if (text.empty()) continue;
      const std::string_view piece = text.substr(0, max_bytes);
      text.remove_prefix(piece.size());
      return piece;
    }
    return std::string_view{};
  }

  std::span<const std::string_view> parts_in_place() const override { return texts_; }

  // Tags what is left of the texts, so it is the tag of the whole body only before any piece has
  // been taken.
  std::string bytes_tag() const override { return rendering_->tag_of(texts_[0], texts_[1], texts_[2]); }

  std::optional<FilePlace> file_place(std::string_view piece) const override {
    if (!rendering_->file) return std::nullopt;
    const std::string_view all = rendering_->file->bytes();
    const auto begin = reinterpret_cast<std::uintptr_t>(all.data());
    const auto at = reinterpret_cast<std::uintptr_t>(piece.data());
    // A piece of the head or tail lies outside the file and has no place in it. Addresses are
    // compared as integers because the pointers may belong to unrelated objects. A piece 200 bytes
    // past the start of the file's bytes gets offset 200.
    if (at < begin || at + piece.size() > begin + all.size()) return std::nullopt;
    return FilePlace{rendering_->file->descriptor(), at - begin};
  }

 private:
  std::shared_ptr<const Rendering> rendering_;  // owns the bytes of the run
  std::array<std::string_view, 3> texts_;       // what is left of the head, the run and the tail
  // The full length, fixed at the start; it does not shrink as the texts do.
  std::uint64_t size_;
};

}  // namespace

// To be called after the last end_part, which measures `bytes`, and before views are handed out,
// since the move leaves them dangling.
void Rendering::settle() {
  if (file || bytes.size() <= kWholeBodyBytes) return;  // a small body is copied whole anyway
  file = MemoryFile::copy_of(bytes);
  // Swapping with an empty string releases the memory, which clear() would keep. If no file could
  // be made, the bytes stay and are served from the string.
  if (file) std::string().swap(bytes);
}

std::string Rendering::tag_of(std::string_view head, std::string_view run, std::string_view tail) const {
  // The head and tail are compared by content, the run by address and size, which costs nothing
  // however long it is.
  const auto is_this = [&](const KeptTag &kept) {
    return kept.run == run.data() && kept.run_size == run.size() && kept.head == head && kept.tail == tail;
  };
  {
    const std::lock_guard lock(tags_mutex_);
    const auto found = std::find_if(tags_.begin(), tags_.end(), is_this);
    if (found != tags_.end()) return found->tag;
  }
  const std::array<std::string_view, 3> parts = {head, run, tail};
  std::string tag = body_tag(parts);  // made outside the lock: the other threads need not wait for it
  const std::lock_guard lock(tags_mutex_);
  // Slots are filled in turn, 0 to 3 and round again, so the oldest tag made goes first, however
  // often it was found. Two threads that miss together may store the same tag twice, which only
  // uses up a slot.
  KeptTag &slot = tags_[next_tag_];
  next_tag_ = (next_tag_ + 1) % tags_.size();
  slot = KeptTag{std::string(head), std::string(tail), run.data(), run.size(), tag};
  return tag;
}

std::unique_ptr<BodyPieces> rendered_pieces(std::string_view head, std::shared_ptr<const Rendering> rendering,
                                            std::string_view run, std::string_view tail) {
  return std::make_unique<RenderedPieces>(head, std::move(rendering), run, tail);
}

RenderingCache::RenderingCache(std::size_t max_bytes) {
  // The division rounds down: a bound of 1000 gives each shard 62 bytes, 992 in all.
  for (Shard &shard : shards_) shard.max_bytes = max_bytes / kShards;
}

std::shared_ptr<const Rendering> RenderingCache::find_or_make(
    const std::shared_ptr<const Series> &series, RenderForm form, const std::function<std::size_t()> &size,
    const std::function<void(Rendering &)> &render) {
  Shard &shard = shard_of(series.get(), form);
  // The lock is released on return, so two threads may render the same key at once; the later
  // insert then replaces the earlier entry, and both callers keep a valid rendering.
  if (auto found = shard.find(series, form)) return found;
  // Offsets are 32 bits: a rendering of 4 GiB or more is never made, whatever the bound.
  const std::size_t bytes = size();
  if (bytes > shard.max_bytes || bytes >= UINT32_MAX) return nullptr;
  auto made = std::make_shared<Rendering>();
  made->bytes.reserve(bytes);
  render(*made);
  made->settle();
  // Whatever belongs to replaced versions goes now, in every shard: inserts are rare.
  for (Shard &each : shards_) each.drop_replaced();
  // Inserted after the sweep, so that entries of replaced series free their bytes before live ones
  // are pushed out.
  shard.insert(series, form, made);
  return made;
}

// Shards are locked one after another, so under concurrent inserts the sum need not match any
// single moment.
std::size_t RenderingCache::bytes() const {
  std::size_t total = 0;
  for (const Shard &shard : shards_) {
    const std::lock_guard lock(shard.mutex);
    total += shard.bytes;
  }
  return total;
}

RenderingCache::Shard &RenderingCache::shard_of(const Series *series, RenderForm form) {
  // The form is mixed into the low bits of the hash, so one series' three forms fall in different
  // shards: low bits of 5 give shards 5, 4 and 7.
  return shards_[KeyHash{}(Key{series, form}) % kShards];
}

std::shared_ptr<const Rendering> RenderingCache::Shard::find(const std::shared_ptr<const Series> &series,
                                                             RenderForm form) {
  const std::lock_guard lock(mutex);
  const auto found = index.find(Key{series.get(), form});
  if (found == index.end()) return nullptr;
  const auto entry = found->second;
  // The same address may hold a later series once the one it was made from is gone.
  if (entry->series.lock() != series) {
    erase(entry);
    return nullptr;
  }
  // Moves the entry to the front without copying it; splice keeps the iterator valid, so the index
  // needs no update.
  entries.splice(entries.begin(), entries, entry);
  return entry->rendering;
}

void RenderingCache::Shard::insert(const std::shared_ptr<const Series> &series, RenderForm form,
                                   std::shared_ptr<const Rendering> rendering) {
  const std::lock_guard lock(mutex);
  // An entry under the same key must go first: emplace would leave the old iterator in the index,
  // and the old bytes would stay counted.
  if (const auto found = index.find(Key{series.get(), form}); found != index.end()) erase(found->second);
  bytes += footprint(*rendering);
  entries.push_front(Entry{Key{series.get(), form}, series, std::move(rendering)});
  // The loop below drops from the back, the least recently used, but spares the last entry left,
  // so the one just added stays even if its offsets take it past the bound.
  index.emplace(entries.front().key, entries.begin());
  while (bytes > max_bytes && entries.size() > 1) erase(std::prev(entries.end()));
}

void RenderingCache::Shard::drop_replaced() {
  const std::lock_guard lock(mutex);
  for (auto entry = entries.begin(); entry != entries.end();) {
    // Taken before the erase, which invalidates `entry`.
    const auto next = std::next(entry);
    if (entry->series.expired()) erase(entry);
    entry = next;
  }
}

// The caller holds the shard's mutex, which cannot be locked twice. The list entry goes last,
// because the two steps before it still read its rendering and key.
void RenderingCache::Shard::erase(std::list<Entry>::iterator entry) {
  bytes -= footprint(*entry->rendering);
  index.erase(entry->key);
  entries.erase(entry);
}

}  // namespace tickora::service

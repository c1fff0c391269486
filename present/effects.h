// effects.h - short-lived decorations: score labels and sparks.
//
// An effect is created, its fields set, and appended to the EffectList, which
// owns it from then on. Every frame of play, of the game-over pause and of the
// name entry, RunEffects calls each live effect's Draw and then at once its
// Update, in order of creation; an Update that finds its effect finished
// removes it from the list as the very last thing it does (the object is gone
// when Remove returns). On every other screen effects are frozen: neither
// drawn nor advanced. Nothing in the rules reads effects back.
//
// Storage: the list is intrusive and its objects come from a free list of
// recycled slots, so the ~2,000 sparks alive over an empty board cost no heap
// traffic once the pool has grown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace cylindrix {

struct Program;
class Canvas;
class EffectList;

class TEffect {
 public:
  virtual ~TEffect() = default;
  // Draws the effect once at its present state.
  virtual void Draw(Canvas& canvas) = 0;
  // Advances it one frame; removes it from the list when it is finished.
  virtual void Update(EffectList& list) = 0;

  float x = 0.0f;      // anchor, screen pixels
  float y = 0.0f;
  float alpha = 0.0f;  // remaining life, also the drawing alpha
  int32_t tint = 0;    // colour selector, meaning given by the subclass

 private:
  friend class EffectList;
  TEffect* prev_ = nullptr;
  TEffect* next_ = nullptr;
};

// A small spark rising from the bottom of an empty column; tint is its grey
// level, falling by one per frame down to 50.
class TFreeLine : public TEffect {
 public:
  void Draw(Canvas& canvas) override;
  void Update(EffectList& list) override;

  float speed = 0.0f;  // pixels per frame, negative = upwards
};

// A floating score label; tint is its kind: 1 a gain, 2 a loss.
class TScore : public TEffect {
 public:
  void Draw(Canvas& canvas) override;
  void Update(EffectList& list) override;

  int32_t value = 0;  // the points shown
};

class EffectList {
 public:
  EffectList() = default;
  EffectList(const EffectList&) = delete;
  EffectList& operator=(const EffectList&) = delete;
  ~EffectList();

  // A new effect with its constructor's defaults, appended at the end of the
  // list; the caller sets its fields before the next traversal.
  template <class T>
  T& Append() {
    static_assert(sizeof(T) <= kSlotSize && alignof(T) <= kSlotAlign);
    T* effect = new (Allocate()) T();
    Link(effect);
    return *effect;
  }
  // Unlinks the effect and destroys it. Called by an effect's own Update.
  void Remove(TEffect* effect);

  // Every effect's Draw and then its Update, in list order. An Update may
  // remove its own effect; every other effect is still visited exactly once.
  void DrawAndUpdate(Canvas& canvas);

  int Size() const { return size_; }
  TEffect* First() const { return head_; }
  static TEffect* Next(const TEffect* effect) { return effect->next_; }

 private:
  static constexpr size_t kSlotSize = 48;
  static constexpr size_t kSlotAlign = alignof(std::max_align_t);
  static constexpr size_t kSlotsPerBlock = 512;
  struct alignas(kSlotAlign) Slot {
    unsigned char bytes[kSlotSize];
  };

  void* Allocate();
  void Link(TEffect* effect);

  TEffect* head_ = nullptr;
  TEffect* tail_ = nullptr;
  int size_ = 0;
  std::vector<std::unique_ptr<Slot[]>> blocks_;  // the pool; never shrinks
  std::vector<void*> free_;                      // recycled slots
};

// The effects' traversal for one frame of play, game-over pause or name entry.
void RunEffects(Program& program);

}  // namespace cylindrix

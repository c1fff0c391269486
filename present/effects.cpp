#include "present/effects.h"

#include <string>

#include "game/program.h"
#include "platform/canvas.h"

namespace cylindrix {

// A diamond: the 5 x 5 square turned 45 degrees about its top-left corner,
// added onto the scene at half the spark's remaining life.
void TFreeLine::Draw(Canvas& canvas) {
  canvas.SetRotation(45);
  canvas.SetBlend(Blend::Additive);
  canvas.SetColour(tint, tint, tint);
  canvas.SetLineWidth(3);
  canvas.SetAlpha(alpha / 2);
  canvas.FillRect(x, y, 5, 5);
  canvas.SetBlend(Blend::Alpha);
  canvas.SetRotation(0);
}

// Fields are 32-bit floats stored back after each step: the life runs out at
// the 101st update (1.0 - 100 x 0.01f is still a hair above 0).
void TFreeLine::Update(EffectList& list) {
  y = y + speed;
  alpha = alpha - 0.01f;
  if (tint > 50) tint = tint - 1;
  if (alpha <= 0 || y <= 0) list.Remove(this);  // last thing: this is gone now
}

// The shadow is 20% larger but placed with the label's unscaled half width,
// so it sticks out further right and below.
void TScore::Draw(Canvas& canvas) {
  const std::string text = std::to_string(value);
  const int half = Canvas::TextWidth(text) / 2;
  canvas.SetAlpha(alpha / 2);
  canvas.SetScale(1.2, 1.2);
  canvas.SetColour(0, 0, 0);
  canvas.Text(text, (x + 2.0f) - static_cast<float>(half), y + 2.0f);
  canvas.SetScale(1, 1);
  canvas.SetAlpha(alpha);
  if (tint == 1) {
    canvas.SetColour(100, 250, 100);
  } else {
    canvas.SetColour(250, 100, 100);
  }
  canvas.Text(text, x - static_cast<float>(half), y);
}

// 0.025f is a little more than 0.025, yet forty 32-bit subtractions leave a
// tiny positive alpha: the label is drawn a 41st time and removed after it.
void TScore::Update(EffectList& list) {
  y = y - 1.0f;
  alpha = alpha - 0.025f;
  if (!(alpha > 0)) list.Remove(this);  // last thing: this is gone now
}

EffectList::~EffectList() {
  for (TEffect* e = head_; e != nullptr;) {
    TEffect* next = e->next_;
    e->~TEffect();
    e = next;
  }
}

void* EffectList::Allocate() {
  if (free_.empty()) {
    blocks_.push_back(std::make_unique<Slot[]>(kSlotsPerBlock));
    Slot* block = blocks_.back().get();
    free_.reserve(free_.size() + kSlotsPerBlock);
    for (size_t i = kSlotsPerBlock; i-- > 0;) free_.push_back(&block[i]);
  }
  void* slot = free_.back();
  free_.pop_back();
  return slot;
}

void EffectList::Link(TEffect* effect) {
  effect->prev_ = tail_;
  effect->next_ = nullptr;
  if (tail_ != nullptr) {
    tail_->next_ = effect;
  } else {
    head_ = effect;
  }
  tail_ = effect;
  ++size_;
}

void EffectList::Remove(TEffect* effect) {
  if (effect->prev_ != nullptr) {
    effect->prev_->next_ = effect->next_;
  } else {
    head_ = effect->next_;
  }
  if (effect->next_ != nullptr) {
    effect->next_->prev_ = effect->prev_;
  } else {
    tail_ = effect->prev_;
  }
  --size_;
  effect->~TEffect();
  free_.push_back(effect);
}

void EffectList::DrawAndUpdate(Canvas& canvas) {
  for (TEffect* e = head_; e != nullptr;) {
    TEffect* next = e->next_;  // taken first: Update may remove e
    e->Draw(canvas);
    e->Update(*this);
    e = next;
  }
}

void RunEffects(Program& program) { program.effects.DrawAndUpdate(program.canvas); }

}  // namespace cylindrix

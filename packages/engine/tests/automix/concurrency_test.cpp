// Automix handles stepped from several threads at once, one thread per handle: each thread's
// action list is its own, so every thread sees exactly the actions of its own steps.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "automix/control_ids.h"
#include "jni/automix_api.h"

namespace solvane::automix {
namespace {

// Two decks of 100 beats at 120 bpm; `offset` shifts deck 0's start so that each thread's set
// differs from the others'. Every step deck 0 moves on 20 ms and the actions are applied to
// play and sync as the application would; returns every action with the step it came from.
std::vector<std::pair<int, Action>> playSet(int offset) {
  AutoMix* automix = solvane_automix_create();
  solvane_automix_enable(automix, true);
  solvane_automix_input in;
  for (int d = 0; d < 2; ++d) {
    in.decks[d].track = d + 1;
    in.decks[d].bpm = 120;
    in.decks[d].duration = 50000;
    in.decks[d].fader = 0.8f;
  }
  in.decks[0].position = 500.0 * offset;
  in.fxAllowed = true;
  std::vector<std::pair<int, Action>> all;
  for (int step = 0; step < 3000; ++step) {
    solvane_automix_step(automix, &in, nullptr, 0);
    int n = 0;
    const solvane_automix_action* actions = solvane_automix_last_actions(&n);
    for (int i = 0; i < n; ++i) {
      all.emplace_back(step, actions[i]);
      for (int d = 0; d < 2; ++d) {
        if (actions[i].id == buttonId(d, Button::kPlay) && actions[i].value == 1) in.decks[d].playing = !in.decks[d].playing;
        if (actions[i].id == buttonId(d, Button::kSync) && actions[i].value == 1) in.decks[d].synced = !in.decks[d].synced;
      }
    }
    for (Deck& d : in.decks) d.position += d.playing ? 20 : 0;
  }
  solvane_automix_destroy(automix);
  return all;
}

TEST(AutomixThreads, EachThreadSeesTheActionsOfItsOwnSteps) {
  constexpr int kThreads = 4;
  std::vector<std::vector<std::pair<int, Action>>> alone(kThreads);
  for (int t = 0; t < kThreads; ++t) alone[t] = playSet(8 * t);
  std::vector<std::vector<std::pair<int, Action>>> together(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&together, t] { together[t] = playSet(8 * t); });
  for (std::thread& th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_FALSE(alone[t].empty());
    ASSERT_EQ(together[t].size(), alone[t].size()) << "thread " << t;
    for (size_t i = 0; i < alone[t].size(); ++i) {
      EXPECT_EQ(together[t][i].first, alone[t][i].first);
      EXPECT_EQ(together[t][i].second.id, alone[t][i].second.id);
      EXPECT_EQ(together[t][i].second.value, alone[t][i].second.value);
    }
  }
}

}  // namespace
}  // namespace solvane::automix

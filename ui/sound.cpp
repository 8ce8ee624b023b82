#include "ui/sound.h"

#include "platform/host/speaker.h"
#include "platform/host/timer.h"

namespace {

constexpr uint32_t SHORTEST_TONE_MS = 75;

}  // namespace

void sound_tone(int frequency_hz, uint32_t duration_ms) {
    if (frequency_hz != 0 && duration_ms < SHORTEST_TONE_MS) duration_ms = SHORTEST_TONE_MS;
    speaker_tone(frequency_hz, duration_ms);
}

void sound_wait(uint32_t delay_ms) { timer_wait_ms(delay_ms); }

void sound_click() { sound_tone(1000, 100); }

void sound_error_beep() {
    sound_tone(800, 75);
    sound_wait(100);
    sound_tone(400, 90);
}

#include "platform/host/speaker.h"

#include "platform/host/platform.h"
#include "platform/host/timer.h"
#include "platform/terminal/terminal.h"

void speaker_tone(int frequency_hz, uint32_t duration_ms) {
    if (platform_settings().sound_off && !frontend_headless()) return;
    if (frequency_hz > 0) frontend_tone(frequency_hz, duration_ms);
    timer_wait_ms(duration_ms);
}

void speaker_bell() { frontend_bell(); }

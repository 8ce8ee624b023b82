// Sounds on the PC speaker.
#pragma once

#include <cstdint>

// A tone shorter than 75 ms is lengthened to 75 ms; frequency 0 only waits.
void sound_tone(int frequency_hz, uint32_t duration_ms);
void sound_wait(uint32_t delay_ms);
void sound_click();       // 1000 Hz, 100 ms: a step is acknowledged
void sound_error_beep();  // 800 Hz, pause, 400 Hz: input refused

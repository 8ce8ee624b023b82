// Setting the DOS clock (21h 2Bh/2Dh) and the volume serial number of a
// drive (21h 6900h), which DIR and VOL show.
#include <ctime>
#include <string>

#include <sys/stat.h>

#include "platform/dos/dos.h"
#include "platform/dos/dos_files_internal.h"
#include "platform/fat/fat.h"
#include "platform/host/internal.h"

namespace {

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
long long days_from_civil(int year, int month, int day) {
    year -= month <= 2;
    const long long era = (year >= 0 ? year : year - 399) / 400;
    const long long yoe = year - era * 400;
    const long long doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int days_in_month(int year, int month) {
    static const int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : DAYS[month - 1];
}

long long now_local_seconds(std::tm* now) {
    platform_local_time(now, nullptr);
    return days_from_civil(now->tm_year + 1900, now->tm_mon + 1, now->tm_mday) * 86400LL + now->tm_hour * 3600LL +
           now->tm_min * 60LL + now->tm_sec;
}

// FNV-1a, 32 bits: the folder drive's serial is stable for the same root.
uint32_t fnv1a(const std::string& bytes, uint32_t hash = 2166136261u) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

}  // namespace

int dos_set_date(int year, int month, int day) {
    // DOS takes 1980 to 2099 (INT 21h 2Bh answers AL=FFh otherwise).
    if (year < 1980 || year > 2099 || month < 1 || month > 12 || day < 1 || day > days_in_month(year, month))
        return DOSERR_INVALID_FUNCTION;
    std::tm now{};
    const long long seconds = now_local_seconds(&now);
    const long long time_of_day = seconds % 86400;
    platform_set_local_time(days_from_civil(year, month, day) * 86400LL + time_of_day);
    return DOSERR_NONE;
}

int dos_set_time(int hour, int minute, int second, int hundredths) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || hundredths < 0 ||
        hundredths > 99)
        return DOSERR_INVALID_FUNCTION;
    std::tm now{};
    const long long seconds = now_local_seconds(&now);
    platform_set_local_time(seconds - seconds % 86400 + hour * 3600LL + minute * 60LL + second);
    return DOSERR_NONE;
}

int dos_volume_serial(int drive, uint32_t* serial) {
    platform_safe_point(false);
    const int index = drive == 0 ? dosfs_state().current_drive : drive - 1;
    if (index < 0 || index >= DOS_DRIVES || !dosfs_drive_mapped(index)) return DOSERR_INVALID_DRIVE;
    if (dosfs_is_fat(dosfs_drive_kind(index))) {
        FatVolume* volume = nullptr;
        const int error = fat_drive_ready(index, false, &volume);
        if (error != DOSERR_NONE) return error;
        if (!volume->geo.has_serial) return DOSERR_FILE_NOT_FOUND;
        *serial = volume->geo.serial;
        return DOSERR_NONE;
    }
    std::string root_real;
    const int error = dosfs_drive_ready(index, false, &root_real);
    if (error != DOSERR_NONE) return error;
    // The root's path and inode: the same folder keeps its number, another
    // folder (or the same path made anew) gets another.
    struct stat info {};
    stat(root_real.c_str(), &info);
    *serial = fnv1a(std::to_string(info.st_dev) + ":" + std::to_string(info.st_ino), fnv1a(root_real));
    return DOSERR_NONE;
}

// The window's texts that are not ASCII, as GBK bytes (the game's code page), kept in one place.
#pragma once

inline constexpr const char* kAboutTitle = "\xB9\xD8\xD3\xDA Brackwind";  // 关于 Brackwind ("About Brackwind")
inline constexpr const char* kAboutOk = "\xC8\xB7\xB6\xA8";                // 确定 ("OK")
inline constexpr const char* kAboutCopyright = "Copyright (C) 2029";

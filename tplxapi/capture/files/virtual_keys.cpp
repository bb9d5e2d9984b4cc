#include "tplxapi/capture/files/virtual_keys.h"

#include <linux/input-event-codes.h>

namespace {

struct KeyMapping {
    uint16_t code;
    uint8_t virtualKey;
    uint16_t scan;  // 0: the Linux code itself
};

constexpr KeyMapping kKeys[] = {
    {KEY_ESC, 0x1B, 0},        {KEY_1, '1', 0},           {KEY_2, '2', 0},
    {KEY_3, '3', 0},           {KEY_4, '4', 0},           {KEY_5, '5', 0},
    {KEY_6, '6', 0},           {KEY_7, '7', 0},           {KEY_8, '8', 0},
    {KEY_9, '9', 0},           {KEY_0, '0', 0},           {KEY_MINUS, 0xBD, 0},
    {KEY_EQUAL, 0xBB, 0},      {KEY_BACKSPACE, 0x08, 0},  {KEY_TAB, 0x09, 0},
    {KEY_Q, 'Q', 0},           {KEY_W, 'W', 0},           {KEY_E, 'E', 0},
    {KEY_R, 'R', 0},           {KEY_T, 'T', 0},           {KEY_Y, 'Y', 0},
    {KEY_U, 'U', 0},           {KEY_I, 'I', 0},           {KEY_O, 'O', 0},
    {KEY_P, 'P', 0},           {KEY_LEFTBRACE, 0xDB, 0},  {KEY_RIGHTBRACE, 0xDD, 0},
    {KEY_ENTER, 0x0D, 0},      {KEY_LEFTCTRL, 0xA2, 0},   {KEY_A, 'A', 0},
    {KEY_S, 'S', 0},           {KEY_D, 'D', 0},           {KEY_F, 'F', 0},
    {KEY_G, 'G', 0},           {KEY_H, 'H', 0},           {KEY_J, 'J', 0},
    {KEY_K, 'K', 0},           {KEY_L, 'L', 0},           {KEY_SEMICOLON, 0xBA, 0},
    {KEY_APOSTROPHE, 0xDE, 0}, {KEY_GRAVE, 0xC0, 0},      {KEY_LEFTSHIFT, 0xA0, 0},
    {KEY_BACKSLASH, 0xDC, 0},  {KEY_Z, 'Z', 0},           {KEY_X, 'X', 0},
    {KEY_C, 'C', 0},           {KEY_V, 'V', 0},           {KEY_B, 'B', 0},
    {KEY_N, 'N', 0},           {KEY_M, 'M', 0},           {KEY_COMMA, 0xBC, 0},
    {KEY_DOT, 0xBE, 0},        {KEY_SLASH, 0xBF, 0},      {KEY_RIGHTSHIFT, 0xA1, 0},
    {KEY_KPASTERISK, 0x6A, 0}, {KEY_SPACE, 0x20, 0},      {KEY_CAPSLOCK, 0x14, 0},
    {KEY_F1, 0x70, 0},         {KEY_F2, 0x71, 0},         {KEY_F3, 0x72, 0},
    {KEY_F4, 0x73, 0},         {KEY_F5, 0x74, 0},         {KEY_F6, 0x75, 0},
    {KEY_F7, 0x76, 0},         {KEY_F8, 0x77, 0},         {KEY_F9, 0x78, 0},
    {KEY_F10, 0x79, 0},        {KEY_NUMLOCK, 0x90, 0},    {KEY_SCROLLLOCK, 0x91, 0},
    {KEY_KP7, 0x67, 0},        {KEY_KP8, 0x68, 0},        {KEY_KP9, 0x69, 0},
    {KEY_KPMINUS, 0x6D, 0},    {KEY_KP4, 0x64, 0},        {KEY_KP5, 0x65, 0},
    {KEY_KP6, 0x66, 0},        {KEY_KPPLUS, 0x6B, 0},     {KEY_KP1, 0x61, 0},
    {KEY_KP2, 0x62, 0},        {KEY_KP3, 0x63, 0},        {KEY_KP0, 0x60, 0},
    {KEY_KPDOT, 0x6E, 0},      {KEY_102ND, 0xE2, 0x56},   {KEY_F11, 0x7A, 0x57},
    {KEY_F12, 0x7B, 0x58},     {KEY_KPENTER, 0x0D, 0xE01C}, {KEY_RIGHTCTRL, 0xA3, 0xE01D},
    {KEY_KPSLASH, 0x6F, 0xE035}, {KEY_SYSRQ, 0x2C, 0xE037}, {KEY_HOME, 0x24, 0xE047},
    {KEY_UP, 0x26, 0xE048},    {KEY_PAGEUP, 0x21, 0xE049}, {KEY_LEFT, 0x25, 0xE04B},
    {KEY_RIGHT, 0x27, 0xE04D}, {KEY_END, 0x23, 0xE04F},   {KEY_DOWN, 0x28, 0xE050},
    {KEY_PAGEDOWN, 0x22, 0xE051}, {KEY_INSERT, 0x2D, 0xE052}, {KEY_DELETE, 0x2E, 0xE053},
    {KEY_PAUSE, 0x13, 0xE045}, {KEY_LEFTMETA, 0x5B, 0xE05B}, {KEY_RIGHTMETA, 0x5C, 0xE05C},
    {KEY_COMPOSE, 0x5D, 0xE05D},
};

const KeyMapping* Find(uint16_t code) {
    for (const auto& k : kKeys) {
        if (k.code == code) return &k;
    }
    return nullptr;
}

}  // namespace

uint32_t VirtualKeyFromLinux(uint16_t code) {
    const KeyMapping* k = Find(code);
    return k ? k->virtualKey : 0;
}

uint32_t ScanCodeFromLinux(uint16_t code) {
    const KeyMapping* k = Find(code);
    if (!k) return 0;
    return k->scan ? k->scan : code;
}

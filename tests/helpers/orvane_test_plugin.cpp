// A library the platform tests load at run time as "OrvaneTestPlugin.dll".
extern "C" __attribute__((visibility("default"))) int OrvaneTestPluginTwice(int value) {
    return 2 * value;
}

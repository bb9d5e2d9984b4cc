/* A host program of the HID library that only loads it: it loads the library
 * named by its argument, asks its version through a flat function, unloads it
 * and exits with 0 (1 when the library or the function cannot be had).
 * tests/kelvo/exports/config_file_test.cpp copies it into folders of its own,
 * beside configuration files of every kind. */
#include <dlfcn.h>
#include <stdint.h>
#include <stdio.h>

typedef void (*GetVersion)(uint32_t*, uint32_t*, uint32_t*, uint32_t*);

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == NULL) {
        printf("cannot load: %s\n", dlerror());
        return 1;
    }
    GetVersion getVersion = (GetVersion)dlsym(library, "Tplx_GetDllVersionEx");
    if (getVersion == NULL) {
        printf("no Tplx_GetDllVersionEx\n");
        dlclose(library);
        return 1;
    }
    uint32_t major = 0, minor = 0, build = 0, revision = 0;
    getVersion(&major, &minor, &build, &revision);
    printf("version %u.%u.%u.%u\n", major, minor, build, revision);
    dlclose(library);
    return 0;
}

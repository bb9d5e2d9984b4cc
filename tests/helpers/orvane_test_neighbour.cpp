// Small libraries that live only in some folders, so a test can tell which
// folder the lookup took them from by the answer they give.
#ifndef ORVANE_TEST_ANSWER
#define ORVANE_TEST_ANSWER 42
#endif

extern "C" __attribute__((visibility("default"))) int OrvaneTestNeighbourAnswer() {
    return ORVANE_TEST_ANSWER;
}

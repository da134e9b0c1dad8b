// A library without the component entry points.
extern "C" __attribute__((visibility("default"))) int lumbrel_not_a_component() {
    return 1;
}

// Program entry. Start-up grows here subsystem by subsystem; today it only reports the build.
#include <cstdio>

int main(int, char**) {
    std::printf("tanvelisk: runtime built; start-up is not available in this build yet\n");
    return 0;
}

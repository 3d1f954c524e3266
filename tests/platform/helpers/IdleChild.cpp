// Stands in for a companion program: does nothing until it is ended.
#include <unistd.h>

int main()
{
    for (;;) {
        pause();
    }
}

/* savrel3-reference-decode: the least a reader can do with a KISS log, for comparison with the
 * program's reader: map the file, split it at FENDs, un-escape, keep the time stamp frames and decode
 * every 75-byte frame into an array of records (28 values, path, reception time, clock).
 *
 *     savrel3-reference-decode LOG [RUNS]
 */
#define _POSIX_C_SOURCE 200809L

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

enum { FEND = 0xC0, FESC = 0xDB, TFEND = 0xDC, TFESC = 0xDD, BEACON = 75 };

typedef struct {
    double values[28];
    char path[16];
    uint32_t obc;
    uint32_t stamp; /* offset of the time stamp text in the file, 0 for none */
} Record;

typedef struct {
    Record* records;
    size_t count, capacity;
    size_t stamp;
} Store;

static unsigned u16(const uint8_t* b, int at) {
    return (unsigned)b[at] << 8 | b[at + 1];
}

static uint32_t u32(const uint8_t* b, int at) {
    return (uint32_t)b[at] << 24 | (uint32_t)b[at + 1] << 16 | (uint32_t)b[at + 2] << 8 | b[at + 3];
}

static char callChar(uint8_t b) {
    unsigned half = b >> 1u;
    return (char)((b & 1u) && (half & 1u) ? half + 1 : half);
}

static int isStamp(const uint8_t* f, size_t n) {
    int has20 = 0;
    if (n < 2)
        return 0;
    for (size_t i = 1; i < n; ++i) {
        if (f[i] < 0x20 || f[i] > 0x7E)
            return 0;
        if (f[i] == '0' && f[i - 1] == '2')
            has20 = 1;
    }
    return has20;
}

static void decode(Store* s, const uint8_t* b) {
    Record* r;
    int i;
    if (s->count == s->capacity) {
        s->capacity = s->capacity ? s->capacity * 2 : 4096;
        s->records = realloc(s->records, s->capacity * sizeof(Record));
        if (!s->records) {
            perror("realloc");
            exit(1);
        }
    }
    r = &s->records[s->count++];
    for (i = 0; i < 5; ++i)
        r->path[i] = callChar(b[1 + i]);
    memcpy(r->path + 5, " -> ", 4);
    for (i = 0; i < 6; ++i)
        r->path[9 + i] = callChar(b[8 + i]);
    r->path[15] = 0;
    r->obc = u32(b, 21);
    r->stamp = (uint32_t)s->stamp;
    r->values[0] = u16(b, 25) / 1000.0;
    for (i = 1; i < 4; ++i)
        r->values[i] = u16(b, 25 + 2 * i);
    r->values[4] = u16(b, 33) * -0.07669 + 195.6037;
    r->values[5] = u16(b, 35) * -0.07669 + 195.6037;
    for (i = 6; i < 12; ++i)
        r->values[i] = (int16_t)u16(b, 25 + 2 * i);
    r->values[12] = u16(b, 49) * -13.352 - 22300;
    r->values[13] = u16(b, 51) * 0.03 - 152;
    r->values[14] = (double)u16(b, 53) * u16(b, 53) * 5.887e-05;
    r->values[15] = (double)u16(b, 55) * u16(b, 55) * 5.887e-05;
    r->values[16] = b[63];
    r->values[17] = b[65];
    r->values[18] = u32(b, 66);
    r->values[19] = u32(b, 70);
    for (i = 0; i < 8; ++i)
        r->values[20 + i] = (b[74] >> (7 - i)) & 1;
}

static void frame(Store* s, const uint8_t* raw, size_t n, size_t fileOffset) {
    uint8_t buf[BEACON];
    size_t len = 0, i;
    if (n == 0)
        return;
    if (n <= BEACON + 8 && memchr(raw, FESC, n)) {
        for (i = 0; i < n && len < BEACON + 1; ++i) {
            uint8_t c = raw[i];
            if (c == FESC && i + 1 < n && (raw[i + 1] == TFEND || raw[i + 1] == TFESC))
                c = raw[++i] == TFEND ? FEND : FESC;
            if (len < BEACON)
                buf[len] = c;
            ++len;
        }
        if (len == BEACON && i == n)
            decode(s, buf);
        return;
    }
    if (isStamp(raw, n))
        s->stamp = fileOffset + 1;
    else if (n == BEACON)
        decode(s, raw);
}

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

static int cmp(const void* a, const void* b) {
    double x = *(const double*)a, y = *(const double*)b;
    return (x > y) - (x < y);
}

int main(int argc, char** argv) {
    int runs = argc > 2 ? atoi(argv[2]) : 7, run;
    double* times;
    struct stat st;
    size_t size, count = 0;
    int fd;
    if (argc < 2) {
        fprintf(stderr, "usage: savrel3-reference-decode LOG [RUNS]\n");
        return 2;
    }
    if (runs < 1)
        runs = 1;
    fd = open(argv[1], O_RDONLY);
    if (fd < 0 || fstat(fd, &st) != 0) {
        perror(argv[1]);
        return 1;
    }
    if (st.st_size <= 0) {
        fprintf(stderr, "%s: no data to map\n", argv[1]);
        return 1;
    }
    size = (size_t)st.st_size;
    times = calloc((size_t)runs, sizeof *times);
    for (run = 0; run < runs; ++run) {
        double t0 = now();
        Store s = {0, 0, 0, 0};
        const uint8_t *map = mmap(0, size, PROT_READ, MAP_PRIVATE, fd, 0), *p, *end, *fend;
        int open = 0;
        if (map == MAP_FAILED) {
            perror("mmap");
            return 1;
        }
        p = map;
        end = map + size;
        while (p < end) {
            fend = memchr(p, FEND, (size_t)(end - p));
            if (!fend)
                break;
            if (open)
                frame(&s, p, (size_t)(fend - p), (size_t)(p - map));
            open = 1;
            p = fend + 1;
        }
        if (open && p < end)
            frame(&s, p, (size_t)(end - p), (size_t)(p - map));
        munmap((void*)map, size);
        times[run] = now() - t0;
        count = s.count;
        free(s.records);
    }
    close(fd);
    qsort(times, (size_t)runs, sizeof *times, cmp);
    printf("records    %zu\n", count);
    printf("runs       %d (median %.3f s, fastest %.3f s)\n", runs, times[runs / 2], times[0]);
    printf("throughput %.0f MB/s, %.0f beacons/s\n", (double)size / 1e6 / times[runs / 2],
           (double)count / times[runs / 2]);
    free(times);
    return 0;
}

/* The benchmarks' peer: a plain libmodbus RTU master that polls the same kind of field as the
 * driver with the same pacing, so that the two can be compared side by side.
 *
 *   peer_poller [--stations N] [--count N] [--baud N] [--pass-ms MS] [--after-read-ms MS]
 *               [--visit-ms MS] LINK...
 *
 * One thread per LINK (a serial device without the radio prefix). Each pass sleeps pass-ms,
 * then reads count holding registers from address 0 of stations 1..N in turn, sleeping
 * after-read-ms after a good read and visit-ms after every visit. Runs until SIGTERM or SIGINT;
 * prints the reads and failures of all lines on standard error when it ends. */
#include <errno.h>
#include <modbus/modbus.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

struct settings {
    int stations;
    int count;
    int baud;
    int pass_ms;
    int after_read_ms;
    int visit_ms;
};

static struct settings settings = {4, 8, 9600, 30, 5, 5};
static atomic_int stopping;
static atomic_long good_reads;
static atomic_long failed_reads;

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) == -1 && errno == EINTR && !atomic_load(&stopping)) {
    }
}

static void* poll_line(void* arg) {
    const char* link = arg;
    modbus_t* ctx = modbus_new_rtu(link, settings.baud, 'N', 8, 1);
    if (ctx == NULL || modbus_connect(ctx) == -1) {
        fprintf(stderr, "peer_poller: %s: %s\n", link, modbus_strerror(errno));
        if (ctx != NULL)
            modbus_free(ctx);
        return NULL;
    }
    modbus_set_response_timeout(ctx, 0, 300000);
    uint16_t registers[125];
    while (!atomic_load(&stopping)) {
        sleep_ms(settings.pass_ms);
        for (int station = 1; station <= settings.stations && !atomic_load(&stopping); ++station) {
            modbus_set_slave(ctx, station);
            if (modbus_read_registers(ctx, 0, settings.count, registers) == settings.count) {
                atomic_fetch_add(&good_reads, 1);
                sleep_ms(settings.after_read_ms);
            } else {
                atomic_fetch_add(&failed_reads, 1);
            }
            sleep_ms(settings.visit_ms);
        }
    }
    modbus_close(ctx);
    modbus_free(ctx);
    return NULL;
}

static void on_signal(int signal) {
    (void)signal;
    atomic_store(&stopping, 1);
}

static int option(int argc, char** argv, int* i, const char* name, int* value) {
    if (strcmp(argv[*i], name) != 0)
        return 0;
    if (*i + 1 >= argc) {
        fprintf(stderr, "peer_poller: %s needs a value\n", name);
        exit(2);
    }
    *value = atoi(argv[++*i]);
    return 1;
}

int main(int argc, char** argv) {
    int first_link = argc;
    for (int i = 1; i < argc; ++i) {
        if (option(argc, argv, &i, "--stations", &settings.stations) ||
            option(argc, argv, &i, "--count", &settings.count) ||
            option(argc, argv, &i, "--baud", &settings.baud) ||
            option(argc, argv, &i, "--pass-ms", &settings.pass_ms) ||
            option(argc, argv, &i, "--after-read-ms", &settings.after_read_ms) ||
            option(argc, argv, &i, "--visit-ms", &settings.visit_ms))
            continue;
        first_link = i;
        break;
    }
    if (first_link >= argc || settings.count < 1 || settings.count > 125) {
        fprintf(stderr,
                "usage: peer_poller [--stations N] [--count 1..125] [--baud N] "
                "[--pass-ms MS] [--after-read-ms MS] [--visit-ms MS] LINK...\n");
        return 2;
    }
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    const int lines = argc - first_link;
    pthread_t* threads = calloc((size_t)lines, sizeof *threads);
    if (threads == NULL)
        return 1;
    for (int i = 0; i < lines; ++i)
        pthread_create(&threads[i], NULL, poll_line, argv[first_link + i]);
    for (int i = 0; i < lines; ++i)
        pthread_join(threads[i], NULL);
    free(threads);
    fprintf(stderr, "peer_poller: %ld good reads, %ld failed\n", atomic_load(&good_reads),
            atomic_load(&failed_reads));
    return 0;
}

/* The benchmarks' peer: a plain libmodbus RTU master that polls the same kind of field as the
 * driver with the same pacing, so that the two can be compared side by side.
 *
 *   peer_poller [--stations N] [--count N] [--baud N] [--pass-ms MS] [--after-read-ms MS]
 *               [--visit-ms MS] [--store FILE] LINK...
 *
 * One thread per LINK (a serial device without the radio prefix). Each pass sleeps pass-ms,
 * then reads count holding registers from address 0 of stations 1..N in turn, sleeping
 * after-read-ms after a good read and visit-ms after every visit. Runs until SIGTERM or SIGINT;
 * prints the reads and failures of all lines on standard error when it ends.
 *
 * With --store, every good read is stored as a 1030-byte record (the registers' bytes in the
 * data area, status byte 0) into the records table of FILE, a device table made beforehand
 * (`dravensil-table init`), as a careful hand-written poller would: one connection for all
 * lines, taken in turn under a lock, one transaction per store, a row left alone when its bytes
 * did not change. Device (line - 1) * N + station, record number as the driver numbers data
 * records. */
#include <errno.h>
#include <modbus/modbus.h>
#include <pthread.h>
#include <signal.h>
#include <sqlite3.h>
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
static atomic_long failed_stores;

enum { record_size = 1030, data_area_size = 1024, status_offset = 1028 };

/* The table every line stores into, when there is one. */
static struct {
    sqlite3* db;
    sqlite3_stmt* begin;
    sqlite3_stmt* upsert;
    sqlite3_stmt* commit;
    sqlite3_stmt* rollback;
    pthread_mutex_t lock;
} table = {NULL, NULL, NULL, NULL, NULL, PTHREAD_MUTEX_INITIALIZER};

struct line {
    const char* link;
    int first_device; /* device number of station 1 */
};

static int step_done(sqlite3_stmt* statement) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    return rc == SQLITE_DONE;
}

static int open_table(const char* path) {
    if (sqlite3_open_v2(path, &table.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, NULL) !=
            SQLITE_OK ||
        sqlite3_exec(table.db, "PRAGMA busy_timeout = 5000; PRAGMA synchronous = NORMAL;", NULL,
                     NULL, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(table.db, "BEGIN IMMEDIATE", -1, &table.begin, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(table.db,
                           "INSERT INTO records (driver, number, content) VALUES ('Peer', ?1, ?2) "
                           "ON CONFLICT (driver, number) DO UPDATE SET content = excluded.content "
                           "WHERE content IS NOT excluded.content",
                           -1, &table.upsert, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(table.db, "COMMIT", -1, &table.commit, NULL) != SQLITE_OK ||
        sqlite3_prepare_v2(table.db, "ROLLBACK", -1, &table.rollback, NULL) != SQLITE_OK) {
        fprintf(stderr, "peer_poller: %s: %s\n", path, sqlite3_errmsg(table.db));
        return 0;
    }
    return 1;
}

static void close_table(void) {
    sqlite3_finalize(table.begin);
    sqlite3_finalize(table.upsert);
    sqlite3_finalize(table.commit);
    sqlite3_finalize(table.rollback);
    sqlite3_close(table.db);
}

/* The data record of a device: 0 + d below device 1000, 10000 + d from 1000 on. */
static void store_record(int device, const uint16_t* registers, int count) {
    unsigned char record[record_size];
    memset(record, 0, sizeof record);
    for (int i = 0; i < count && 2 * i + 1 < data_area_size; ++i) {
        record[2 * i] = (unsigned char)(registers[i] >> 8);
        record[2 * i + 1] = (unsigned char)(registers[i] & 0xFF);
    }
    record[status_offset] = 0;
    pthread_mutex_lock(&table.lock);
    int stored = step_done(table.begin);
    if (stored) {
        sqlite3_bind_int(table.upsert, 1, device < 1000 ? device : device + 10000);
        sqlite3_bind_blob(table.upsert, 2, record, sizeof record, SQLITE_STATIC);
        stored = step_done(table.upsert) && step_done(table.commit);
        sqlite3_clear_bindings(table.upsert);
        if (!stored)
            step_done(table.rollback);
    }
    pthread_mutex_unlock(&table.lock);
    if (!stored)
        atomic_fetch_add(&failed_stores, 1);
}

static void sleep_ms(int ms) {
    struct timespec t = {ms / 1000, (long)(ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) == -1 && errno == EINTR && !atomic_load(&stopping)) {
    }
}

static void* poll_line(void* arg) {
    const struct line* line = arg;
    const char* link = line->link;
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
                if (table.db != NULL)
                    store_record(line->first_device + station - 1, registers, settings.count);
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
    const char* store = NULL;
    for (int i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--store") == 0 && i + 1 < argc) {
            store = argv[++i];
            continue;
        }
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
                "[--pass-ms MS] [--after-read-ms MS] [--visit-ms MS] [--store FILE] LINK...\n");
        return 2;
    }
    if (store != NULL && !open_table(store))
        return 1;
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    sigaction(SIGTERM, &action, NULL);
    sigaction(SIGINT, &action, NULL);

    const int lines = argc - first_link;
    pthread_t* threads = calloc((size_t)lines, sizeof *threads);
    struct line* line = calloc((size_t)lines, sizeof *line);
    if (threads == NULL || line == NULL)
        return 1;
    for (int i = 0; i < lines; ++i) {
        line[i].link = argv[first_link + i];
        line[i].first_device = i * settings.stations + 1;
        pthread_create(&threads[i], NULL, poll_line, &line[i]);
    }
    for (int i = 0; i < lines; ++i)
        pthread_join(threads[i], NULL);
    free(threads);
    free(line);
    if (table.db != NULL)
        close_table();
    fprintf(stderr, "peer_poller: %ld good reads, %ld failed, %ld failed stores\n",
            atomic_load(&good_reads), atomic_load(&failed_reads), atomic_load(&failed_stores));
    return 0;
}

// FIFO of item pointers under a named mutex, and the event queue whose consumer is a thread.
#pragma once

struct SemRecord;

struct Qfifo
{
    void** items;
    int head;
    int tail;
    unsigned capacity;
    int free;
    int used;
    int high_water;
    unsigned number;
    SemRecord* mutex; // "qfifomtx%03lu"
};

struct QfifoEvs
{
    Qfifo* fifo;
    SemRecord* event;
    int started;
    int stop_requested;
    int stopped;
};

int qfifo_create(Qfifo** out);
int qfifo_destroy(Qfifo** pfifo);
// 0 stored; 1 stored but the FIFO is full and could not grow; 2 NULL FIFO; 3 not stored
// (still full from an earlier failed growth).
int qfifo_push(Qfifo* fifo, void* item);
void* qfifo_pop(Qfifo* fifo);
int qfifo_used(const Qfifo* fifo);
unsigned qfifo_capacity(const Qfifo* fifo);
int qfifo_high_water(const Qfifo* fifo);
void qfifo_dump(const Qfifo* fifo);

int qfifo_evs_create(QfifoEvs** out, const char* event_name);
QfifoEvs* qfifo_evs_destroy(QfifoEvs* q);
int qfifo_evs_push(QfifoEvs* q, void* item);
int qfifo_evs_wait(QfifoEvs* q);
unsigned long qfifo_evs_posts(QfifoEvs* q);
int qfifo_evs_reset(QfifoEvs* q);
int qfifo_evs_is_started(const QfifoEvs* q);
int qfifo_evs_stop_requested(const QfifoEvs* q);
int qfifo_evs_is_stopped(const QfifoEvs* q);
int qfifo_evs_set_started(QfifoEvs* q, int flag);
int qfifo_evs_set_stop(QfifoEvs* q, int flag);
int qfifo_evs_set_stopped(QfifoEvs* q, int flag);

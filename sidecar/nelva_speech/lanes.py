"""Requests answered side by side: each request names the lanes it runs in, and it starts only
once every earlier request that shares a lane with it has finished, so the requests of one
stream keep their order while other streams go on. A lane ending in "*" shares with every lane
that begins with what comes before it ("live:*" with "live:me"); "*" alone shares with all.

    lanes = Lanes()
    lanes.submit(("live:me",), lambda: answer(request))
    lanes.drain()     # waits until everything submitted has run, then lets the workers go
"""

import threading


def share(a, b):
    """Whether two lanes are the same stream (a trailing "*" standing for any rest)."""
    if a == b or a == "*" or b == "*":
        return True
    if a.endswith("*") and b.startswith(a[:-1]):
        return True
    return b.endswith("*") and a.startswith(b[:-1])


class _Item:
    __slots__ = ("lanes", "work", "running")

    def __init__(self, lanes, work):
        self.lanes = tuple(lanes)
        self.work = work
        self.running = False


class Lanes:
    """Runs submitted work on a few threads of its own. Work must not raise; what it raises is
    dropped (the sidecar's work answers its own failures)."""

    def __init__(self, max_workers=16):
        self._cond = threading.Condition()
        self._items = []  # submitted and not finished, in arrival order
        self._workers = []
        self._idle = 0
        self._max = max_workers
        self._closing = False

    def submit(self, lanes, work):
        with self._cond:
            self._items.append(_Item(lanes, work))
            # An idle worker may be on its way to an earlier item: every item not yet taken gets
            # a worker of its own, up to the limit.
            waiting = sum(1 for item in self._items if not item.running)
            if self._idle < waiting and len(self._workers) < self._max:
                worker = threading.Thread(target=self._work, daemon=True)
                self._workers.append(worker)
                worker.start()
            self._cond.notify_all()

    def drain(self):
        with self._cond:
            while self._items:
                self._cond.wait()
            self._closing = True
            self._cond.notify_all()
            workers = list(self._workers)
        for worker in workers:
            worker.join()

    def _next(self):
        """The first item that waits for nothing before it; the lock is held."""
        for index, item in enumerate(self._items):
            if item.running:
                continue
            earlier = self._items[:index]
            if not any(share(a, b) for other in earlier for a in other.lanes for b in item.lanes):
                return item
        return None

    def _work(self):
        with self._cond:
            while True:
                item = self._next()
                if item is None:
                    if self._closing:
                        return
                    self._idle += 1
                    self._cond.wait()
                    self._idle -= 1
                    continue
                item.running = True
                self._cond.release()
                try:
                    item.work()
                except Exception:  # noqa: BLE001 - the work answers its own failures
                    pass
                finally:
                    self._cond.acquire()
                self._items.remove(item)
                self._cond.notify_all()

# Scanning a generated log text with character classes, thru and to
import re

levels = ["INFO", "INFO", "INFO", "WARN", "ERROR", "DEBUG"]
paths = ["/", "/index.html", "/api/users", "/api/orders", "/static/app.js", "/login"]
statuses = [200, 200, 200, 304, 404, 500]
seed = 7


def next_rand():
    global seed
    seed = (seed * 1103515245 + 12345) % 2147483648
    return seed


parts = []
for i in range(1, 120001):
    level = levels[next_rand() % 6]
    worker = next_rand() % 4
    path = paths[next_rand() % 6]
    status = statuses[next_rand() % 6]
    ms = next_rand() % 2000
    parts.append(f"2026-12-13 {10 + i % 14}:{10 + i % 50}:{10 + i % 49} {level} [web-{worker}] "
                 f"GET {path} status={status} ms={ms} agent=Mozilla/5.0 (X11; Linux x86_64)\n")
text = "".join(parts)

line = re.compile(r"^\S* \S* ([A-Z]+).*?\] GET (\S*) .*?status=(\d{3}).*?ms=(\d+).*\n", re.M)
counts = {}
errors = slow = total_ms = api = 0
for m in line.finditer(text):
    level, path, status, ms = m.groups()
    if path.startswith("/api/"):
        api += 1
    if status[0] == "5":
        errors += 1
    ms = int(ms)
    total_ms += ms
    if ms >= 1000:
        slow += 1
    counts[level] = counts.get(level, 0) + 1
print("parsed true")
print("bytes", len(text))
for name in ["DEBUG", "ERROR", "INFO", "WARN"]:
    print(name, counts[name])
print("api", api, "5xx", errors, "slow", slow, "total-ms", total_ms)

#!/usr/bin/python3
"""Fills an account with a realistic year of work through the server's HTTP API: a verified
account with a business profile, 250 work logs, 50 clients, 200 expenses with receipt photos
and 100 invoices. Used by scripts/screenshots; it can also be run on its own:

    scripts/lib/seed_year.py API_BASE OUTBOX EMAIL PASSWORD

API_BASE is the server's ".../api" address, OUTBOX its mail folder (the verification link is
read from there). The numbers and names come from a fixed seed, so every run looks the same."""
import base64
import datetime
import glob
import io
import json
import os
import random
import re
import sys
import time
import urllib.error
import urllib.request

from PIL import Image, ImageDraw

PROJECTS = ["Website relaunch", "Kitchen renovation plans", "Quarterly audit", "Mobile app sprint",
            "Brand workshop", "Photo shoot Altstadt", "Server migration", "Catalogue layout",
            "Tax advisory", "Training day"]
STREETS = ["Hauptstraße", "Bahnhofstraße", "Rua Augusta", "Calle Mayor", "Kerkstraat", "Via Roma",
           "Storgatan", "Rue de la Paix", "Ringstraße", "Marktplatz"]
CITIES = [("1010", "Wien", "Austria"), ("80331", "München", "Germany"), ("1100-053", "Lisboa", "Portugal"),
          ("28013", "Madrid", "Spain"), ("1012 AB", "Amsterdam", "Netherlands"), ("00184", "Roma", "Italy"),
          ("111 29", "Stockholm", "Sweden"), ("75002", "Paris", "France")]
FIRST = ["Anna", "Bruno", "Clara", "Diego", "Elif", "Femke", "Giulia", "Hannes", "Inés", "Jonas",
         "Katarzyna", "Lars", "Marta", "Nico", "Olga", "Pál", "Quentin", "Rosa", "Sven", "Teresa"]
COMPANIES = ["Bäckerei", "Studio", "Architekten", "Consulting", "Werkstatt", "Design", "Logistics",
             "Kanzlei", "Verlag", "Photography"]
EXPENSES = [("Office", "Printer paper and toner"), ("Travel", "Train ticket to the client"),
            ("Software", "Design suite subscription"), ("Hardware", "External SSD 2 TB"),
            ("Other", "Business lunch with a client"), ("Travel", "Fuel"), ("Office", "Desk lamp"),
            ("Software", "Cloud storage, yearly"), ("Hardware", "USB-C dock"), ("Other", "Trade fair ticket")]


class Api:
    def __init__(self, base):
        self.base = base.rstrip("/")
        self.token = None

    def call(self, method, path, body=None):
        data = None if body is None else json.dumps(body).encode()
        request = urllib.request.Request(self.base + path, data=data, method=method)
        request.add_header("Content-Type", "application/json")
        if self.token:
            request.add_header("Authorization", "Bearer " + self.token)
        for attempt in range(5):
            try:
                with urllib.request.urlopen(request, timeout=60) as reply:
                    text = reply.read()
                    return json.loads(text) if text else None
            except urllib.error.HTTPError as error:
                if error.code == 429 and attempt < 4:  # a busy server asks to slow down
                    time.sleep(1 + attempt)
                    continue
                raise RuntimeError(f"{method} {path}: {error.code} {error.read()[:300]!r}")


def receipt_photo(rng, size, shop, amount):
    """A photographed paper receipt: a white slip with lines of text on a grey table."""
    image = Image.new("RGB", size, (90, 92, 96))
    draw = ImageDraw.Draw(image)
    w, h = size
    slip = (int(w * 0.18), int(h * 0.06), int(w * 0.82), int(h * 0.94))
    draw.rectangle(slip, fill=(246, 244, 238))
    x, y = slip[0] + 14, slip[1] + 14
    line = max(12, h // 28)
    draw.text((x, y), shop.upper(), fill=(20, 20, 20))
    y += line * 2
    for _ in range(rng.randint(3, 8)):
        if y > slip[3] - line * 3:
            break
        draw.text((x, y), f"Item {rng.randint(100, 999)}", fill=(40, 40, 40))
        draw.text((slip[2] - 70, y), f"{rng.uniform(1, 40):.2f}", fill=(40, 40, 40))
        y += line
    draw.text((x, slip[3] - line * 2), f"TOTAL EUR {amount:.2f}", fill=(0, 0, 0))
    out = io.BytesIO()
    image.save(out, "JPEG", quality=82)
    return base64.b64encode(out.getvalue()).decode("ascii")


def verify(api_base, outbox, email):
    end = time.time() + 20
    while time.time() < end:
        for name in sorted(glob.glob(os.path.join(outbox, "*"))):
            with open(name, encoding="utf-8", errors="replace") as f:
                text = f.read()
            if email not in text:
                continue
            match = re.search(r"https?://\S*verify-email\?token=[A-Za-z0-9_\-%.=]+", text.replace("=\n", ""))
            if match:
                link = api_base.rstrip("/") + "/auth/verify-email?token=" + match.group(0).split("token=")[1]
                urllib.request.urlopen(link, timeout=30).read()
                return
        time.sleep(0.3)
    raise RuntimeError("no verification mail for " + email)


def seed(api_base, outbox, email, password, counts=(250, 50, 200, 100)):
    logs_n, clients_n, expenses_n, invoices_n = counts
    rng = random.Random(2026)
    api = Api(api_base)
    reply = api.call("POST", "/auth/register", {"email": email, "password": password})
    api.token = reply["accessToken"]
    verify(api_base, outbox, email)
    api.call("PATCH", "/profiles/me", {
        "first_name": "Mara", "lastname": "Lindqvist", "social_sec": "ATU12345678", "company": "Lindqvist Studio",
        "address": {"street": "Hauptstraße 12", "postal": "1010", "city": "Wien", "country": "Austria"},
        "phone": "+43 1 234 5678", "website": "lindqvist.example", "email": email, "currency": "€"})

    today = datetime.date.today()
    # Work logs over the last year, on working days, most of them this quarter.
    for i in range(logs_n):
        day = today - datetime.timedelta(days=int(rng.triangular(0, 365, 20)))
        start = datetime.datetime.combine(day, datetime.time(rng.choice([7, 8, 8, 9, 10, 13]), rng.choice([0, 15, 30])))
        end = start + datetime.timedelta(minutes=rng.choice([90, 120, 180, 240, 300, 360, 480]))
        flat = rng.random() < 0.1
        api.call("POST", "/work-logs", {
            "project_name": rng.choice(PROJECTS), "start_time": start.isoformat(), "end_time": end.isoformat(),
            "hourly_rate": 0.0 if flat else float(rng.choice([45, 60, 75, 85, 95, 120])),
            "daily_flat_rate": float(rng.choice([400, 650])) if flat else 0.0,
            "break_minutes": rng.choice([0, 0, 15, 30, 45]), "include_break": rng.random() < 0.3,
            "saved_tax": float(rng.choice([15, 20, 21, 25, 30]))})

    clients = []
    for i in range(clients_n):
        person = FIRST[i % len(FIRST)]
        name = f"{person} {COMPANIES[(i * 7) % len(COMPANIES)]}" + ("" if i < 20 else f" {i}")
        postal, city, country = CITIES[i % len(CITIES)]
        address = {"street": f"{STREETS[i % len(STREETS)]} {rng.randint(1, 180)}", "postal": postal,
                   "city": city, "country": country}
        client = {"name": name, "email": f"{person.lower()}.{i}@example.org",
                  "address": json.dumps(address, ensure_ascii=False, separators=(",", ":")),
                  "phone": f"+49 30 {rng.randint(1000000, 9999999)}"}
        if i % 3 == 0:
            client["website"] = f"www.{person.lower()}{i}.example"
        clients.append(api.call("POST", "/clients", client))

    # A handful of photos, reused: a small scan, a landscape shot, phone photos upright.
    sizes = [(600, 400), (900, 1200), (1200, 1600), (480, 800), (1600, 1200)]
    photos = [receipt_photo(rng, size, shop, rng.uniform(5, 300)) for size, shop in
              zip(sizes, ["Papeterie", "Deutsche Bahn", "Mediamarkt", "Café Central", "Shell"])]
    for i in range(expenses_n):
        category, description = EXPENSES[i % len(EXPENSES)]
        day = today - datetime.timedelta(days=int(rng.uniform(0, 365)))
        api.call("POST", "/expenses", {
            "description": description, "category": category, "amount": round(rng.uniform(4, 900), 2),
            "tax_percent": float(rng.choice([0, 7, 10, 19, 21])), "expense_date": day.isoformat(),
            "receipt_url": photos[i % len(photos)]})

    for i in range(invoices_n):
        client = clients[i % len(clients)]
        issued = today - datetime.timedelta(days=int(rng.uniform(0, 365)))
        items = []
        for _ in range(rng.randint(1, 6)):
            hours = float(rng.choice([1, 2, 4, 6.5, 8, 12, 16]))
            rate = float(rng.choice([60, 75, 85, 95]))
            items.append({"description": "Service rendering: " + rng.choice(PROJECTS), "hours": hours,
                          "rate": rate, "amount": hours * rate})
        tax = float(rng.choice([0, 10, 19, 20, 21]))
        subtotal = sum(item["amount"] for item in items)
        api.call("POST", "/invoices", {
            "invoice_number": f"INV-{issued.year}-{i + 1:03d}", "client_name": client["name"],
            "client_email": client.get("email", ""), "client_address": client.get("address", ""),
            "issue_date": issued.isoformat(), "due_date": (issued + datetime.timedelta(days=14)).isoformat(),
            "status": rng.choice(["Sent", "Paid", "Paid"]), "line_items": items, "tax_percent": tax,
            "total_amount": subtotal * (1 + tax / 100),
            "notes": "Bank Details: IBAN AT61 1904 3002 3457 3201\nThank you for your business!"})


if __name__ == "__main__":
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    seed(*sys.argv[1:5])
    print("seeded", sys.argv[3])

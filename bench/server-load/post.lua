-- POST /api/work-logs with the body the app sends when a session is saved.
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"project_name":"Load test","start_time":"2025-03-07T09:00:00.000","end_time":"2025-03-07T17:30:00.000",' ..
           '"hourly_rate":45.5,"daily_flat_rate":0.0,"break_minutes":30,"include_break":false,"saved_tax":21.0}'

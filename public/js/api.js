// The server's HTTP endpoints as functions. Every failure -- no answer, an HTTP error status, a
// body that is not JSON, or an answer with "success": false -- becomes an ApiError whose message
// a person can read; the answer's body stays on the error for callers that want its details.

export class ApiError extends Error {
  constructor(message, { status = 0, body = null } = {}) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
}

const DEFAULT_TIMEOUT_MS = 15000;
// A UDP scan listens for 4 s and a serial scan probes every port; the reload may do a scan too.
const SCAN_TIMEOUT_MS = 60000;
// Cloud calls wait for the outside service.
const CLOUD_TIMEOUT_MS = 60000;

function serverText(body) {
  if (body && typeof body === 'object') {
    return body.message ?? body.reason ?? body.error ?? null;
  }
  return null;
}

async function request(method, path, { json, form, timeoutMs = DEFAULT_TIMEOUT_MS, checkSuccess = true } = {}) {
  const init = { method, cache: 'no-store', headers: {}, signal: AbortSignal.timeout(timeoutMs) };
  if (json !== undefined) {
    init.headers['Content-Type'] = 'application/json';
    init.body = JSON.stringify(json);
  } else if (form !== undefined) {
    init.body = form;
  }
  let response;
  try {
    response = await fetch(path, init);
  } catch (error) {
    const why = error?.name === 'TimeoutError' ? `no answer within ${Math.round(timeoutMs / 1000)} s` : 'the server cannot be reached';
    throw new ApiError(`${method} ${path}: ${why}`);
  }
  const text = await response.text();
  let body = null;
  try {
    body = text ? JSON.parse(text) : null;
  } catch {
    body = null;
  }
  if (!response.ok) {
    const detail = serverText(body) ?? (text.trim().slice(0, 200) || response.statusText);
    throw new ApiError(`${method} ${path} failed (HTTP ${response.status}): ${detail}`, { status: response.status, body });
  }
  if (body === null) {
    throw new ApiError(`${method} ${path}: the server's answer is not JSON`, { status: response.status });
  }
  if (checkSuccess && typeof body === 'object' && body.success === false) {
    throw new ApiError(serverText(body) ?? `${method} ${path}: the server reported a failure`, { status: response.status, body });
  }
  return body;
}

// Floor plan and settings.
export const getFloorplanSize = () => request('GET', '/api/floorplan_size');
export const setFloorplanSize = (x, y) => request('POST', '/api/floorplan_size', { json: { floor_plan_size_x: x, floor_plan_size_y: y } });
export function uploadFloorplan(file) {
  const form = new FormData();
  form.append('file', file, file.name || 'floorplan');
  return request('PUT', '/api/floorplan', { form, timeoutMs: 60000 });
}
// The building's floors: {"floors": [{level, name, size_x, size_y, elevation, plan}]}; an
// ApiError with status 404 where the server has none.
export const getFloors = () => request('GET', '/api/floors');
export const getLogging = () => request('GET', '/api/logging');
export const setLogging = (on) => request('POST', '/api/logging', { json: { logging: on } });
export const setUiMode = (ui) => request('POST', '/api/ui', { json: { ui }, timeoutMs: SCAN_TIMEOUT_MS });
export const getConfigure = () => request('GET', '/api/configure', { timeoutMs: SCAN_TIMEOUT_MS });
export const restartServer = () => request('GET', '/api/restart');
export const getTime = (timeoutMs = 3000) => request('GET', '/time', { timeoutMs });

// The floor-plan image as a decoded bitmap; fetched afresh each time (the server marks it no-store).
export async function getMapImage(floor = null) {
  const path = floor === null ? '/map' : `/map?floor=${encodeURIComponent(floor)}`;
  let response;
  try {
    response = await fetch(path, { cache: 'no-store', signal: AbortSignal.timeout(DEFAULT_TIMEOUT_MS) });
  } catch {
    throw new ApiError(`GET ${path}: the server cannot be reached`);
  }
  if (!response.ok) throw new ApiError(`GET ${path} failed (HTTP ${response.status}): the floor plan cannot be loaded`, { status: response.status });
  try {
    return await createImageBitmap(await response.blob());
  } catch {
    throw new ApiError(`GET ${path}: the floor plan image cannot be decoded by this browser`);
  }
}

// Anchors and the link.
export const rescan = () => request('GET', '/api/rescan', { timeoutMs: SCAN_TIMEOUT_MS });
export const setAnchor = (mac, config) => request('POST', '/api/anchor', { json: { mac, config } });
export const getAnchors = () => request('GET', '/api/anchors', { timeoutMs: SCAN_TIMEOUT_MS });
export const clearAnchors = () => request('GET', '/api/clear');
export const setUdp = (port) => request('POST', '/api/udp', { json: { port: String(port) }, timeoutMs: SCAN_TIMEOUT_MS });
export const getUdp = () => request('GET', '/api/udp');
export const getAlerts = () => request('GET', '/api/alerts');
export const useUart = () => request('POST', '/api/useuart', { timeoutMs: SCAN_TIMEOUT_MS });

// The cloud positioning service, through the server.
export const cloudSetup = () => request('GET', '/api/kivotra/setup', { timeoutMs: CLOUD_TIMEOUT_MS });
export const cloudRegister = (form) => request('POST', '/api/kivotra/register', { json: form, timeoutMs: CLOUD_TIMEOUT_MS });
export const cloudLogin = (form) => request('POST', '/api/kivotra/login', { json: form, timeoutMs: CLOUD_TIMEOUT_MS });
export const cloudBuildings = () => request('POST', '/api/kivotra/buildings', { json: {}, timeoutMs: CLOUD_TIMEOUT_MS });
export const cloudAnchors = () => request('POST', '/api/kivotra/anchors', { json: {}, timeoutMs: CLOUD_TIMEOUT_MS });
export const cloudUploadModel = (building) => request('POST', '/api/kivotra/uploadbuildingmodel', { json: building, timeoutMs: CLOUD_TIMEOUT_MS });
export const cloudRun = (building) => request('POST', '/api/kivotra/run', { json: building, timeoutMs: CLOUD_TIMEOUT_MS });

// The mode in use and the cloud URLs ({"ui": "local" | "orvane", "kivotra_url", "kivotra_service_url"}).
export const getUiState = () => request('GET', '/api/ui');
export const setCloudUrls = (urls) => request('POST', '/api/cloud_urls', { json: urls });

// Tags' display names kept by the server: {"names": {"<tag>": "<name>"}}; "" removes a name.
// Calibration of the anchors' poses.
export const solveCalibration = (body) => request('POST', '/api/calibration/solve', { json: body });
export const applyCalibration = () => request('POST', '/api/calibration/apply', { json: {} });
export const undoCalibration = () => request('POST', '/api/calibration/undo', { json: {} });

export const getTagNames = () => request('GET', '/api/tags/names');
export const setTagName = (tag, name) => request('POST', '/api/tags/names', { json: { tag, name } });

// The server's health figures; an ApiError with status 404 where the server has none.
export const getStatus = () => request('GET', '/api/status', { timeoutMs: 5000, checkSuccess: false });

// History and zones.
export const getHistoryTags = () => request('GET', '/api/tags');
// `params`: the query (a URLSearchParams or its text) of one page of a tag's trace.
export const getHistoryPage = (params) => request('GET', `/api/history?${params}`);
export const getZones = () => request('GET', '/api/zones');
export const addZone = (zone) => request('POST', '/api/zones', { json: zone });
export const renameZone = (id, name) => request('PUT', `/api/zones/${id}`, { json: { name } });
export const deleteZone = (id) => request('DELETE', `/api/zones/${id}`);
export const getEvents = (fromMs) => request('GET', `/api/events?from=${fromMs}`);
// `params`: the query of one page of zone events (tag, from, to, after).
export const getEventsPage = (params) => request('GET', `/api/events?${params}`);

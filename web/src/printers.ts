// Printer facts as the screens show them: the paper sizes a printer offers, its state and name, and
// why no printer can be chosen.
import { printerStateText } from "./format";
import { state } from "./state";
import type { Capabilities, Printer, ServerStatus } from "./types";

const COMMON_MEDIA = ["A4", "A3", "A5", "B5", "Letter", "Legal"];

// Paper sizes from the driver's options ("media" or "PageSize"), else the common sizes; the
// current value is always offered, so a stored choice never silently changes.
export function mediaChoices(capabilities: Capabilities, current: string): [string, string][] {
  const offered = (capabilities.media ?? capabilities.PageSize ?? []).map((choice) => choice.value).filter(Boolean);
  const values = offered.length > 0 ? offered : COMMON_MEDIA;
  const all = current && !values.includes(current) ? [current, ...values] : values;
  return all.map((value) => [value, value]);
}

export function printerLine(printer: Printer | undefined): string {
  if (!printer) return "此打印机目前没有安装或无法找到。";
  const parts = [`状态：${printerStateText(printer.state, printer.online)}`];
  if (printer.stateMessage) parts.push(printer.stateMessage);
  return parts.join(" · ");
}

// The administrator's display name of a printer where there is one.
export function printerName(name: string): string {
  return state.status?.printerDetails?.find((printer) => printer.name === name)?.displayName ?? name;
}

// Why no printer can be chosen, when none is listed: the error of the printer watch when it could
// not list them, else the likely causes of an empty list.
export function noPrinterText(status: ServerStatus): string {
  if (state.printerError) return `无法读取打印机列表：${state.printerError}`;
  if (status.printers.length > 0) return "";
  return "没有找到打印机。可能是 CUPS 打印服务没有运行，或者 CUPS 中还没有添加打印机。请在运行打印服务的电脑上检查。";
}

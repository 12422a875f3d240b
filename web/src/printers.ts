// Printer facts as the screens show them: the paper sizes a printer offers and its state.
import { printerStateText } from "./format";
import type { Capabilities, Printer } from "./types";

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
